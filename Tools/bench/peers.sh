#!/usr/bin/env bash
# Our LV2 beside the open-source LV2 stereo compressors, measured in the same run: time per stereo frame in a block
# host (interleaved rounds, our ratio to the fastest peer printed per round), instructions per frame (callgrind) and
# the memory each further instance costs (resident set growth). The peers are measuring aids only: installed here when
# missing (as root), never needed by the product.
#     bash Tools/bench/peers.sh                       # everything, 5 rounds
#     ROUNDS=7 CONFIGS="48000:64" CALLGRIND=0 MEM=0 bash Tools/bench/peers.sh
#
# Env: ROUNDS=5 (interleaved rounds per configuration), DUR=10 (seconds of audio per run), REPS=4 (passes over it per
# run), CONFIGS="48000:64 48000:512 96000:64 96000:512" (rate:block), CALLGRIND=1 (instructions at 48000:512 over
# CG_DUR=4 seconds), MEM=16 (further instances for the memory figure; 0 skips), INSTALL=1 (apt-get the peers when
# missing and root), LV2_DIR (our bundle's parent; default: build/lv2, built here), PEERS (names to keep, e.g.
# "x42-darc swh-sc4").
#
# Time: the block host's in-loop CPU time of its thread (input preloaded, FTZ/DAZ on; the time spent waiting for a
# core on a shared machine left out) minus the passthrough's in the same round, per
# stereo frame. Every plugin runs once per round, in an order rotated per round, so a swing of the machine's load
# falls on all of them alike; the figure is the median over rounds with [min-max], and the ratio is taken within each
# round. Instructions: the inclusive Ir of the host's processing loop minus the passthrough's, per frame.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
ROOT=$(pwd)
ROUNDS=${ROUNDS:-5}
DUR=${DUR:-10}
REPS=${REPS:-4}
CONFIGS=${CONFIGS:-"48000:64 48000:512 96000:64 96000:512"}
CALLGRIND=${CALLGRIND:-1}
CG_DUR=${CG_DUR:-4}
MEM=${MEM:-16}
INSTALL=${INSTALL:-1}
PEERS=${PEERS:-}

have() { command -v "$1" >/dev/null 2>&1; }

# ---- measuring aids ------------------------------------------------------------------------------------------------
AIDS="x42-plugins swh-lv2 calf-plugins zam-plugins lsp-plugins-lv2 sox lilv-utils"
[ "$CALLGRIND" = 1 ] && AIDS="$AIDS valgrind"
if [ "$INSTALL" = 1 ] && [ "$(id -u)" = 0 ]; then
    missing=$(for p in $AIDS; do dpkg -s "$p" >/dev/null 2>&1 || echo "$p"; done)
    if [ -n "$missing" ]; then
        echo "# installing measuring aids: $(echo $missing)" >&2
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing >/dev/null 2>&1 ||
            echo "# some aids failed to install; those peers are skipped" >&2
    fi
fi
for t in sox lv2info gcc pkg-config; do have "$t" || { echo "missing tool: $t" >&2; exit 1; }; done

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT

# ---- our bundle and the host ---------------------------------------------------------------------------------------
if [ -z "${LV2_DIR:-}" ]; then
    [ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build -j4 --target qb_lv2 >"$W/build.log" 2>&1 || { tail -30 "$W/build.log"; exit 1; }
    LV2_DIR="$ROOT/build/lv2"
fi
export LV2_PATH="$LV2_DIR:${LV2_PATH:-/usr/lib/lv2:/usr/local/lib/lv2}"
BH="$W/lv2blockhost"
gcc -O2 -g -o "$BH" Tools/bench/lv2blockhost.c $(pkg-config --cflags --libs lilv-0 sndfile) -lm ||
    { echo "block host not built (needs liblilv-dev libsndfile1-dev lv2-dev)" >&2; exit 1; }

# ---- plugins: name|uri|controls (symbol value pairs) -----------------------------------------------------------------
# The peers set as near our defaults as each allows: threshold -18 dB, 3:1, attack 10 ms, release 120 ms, a soft knee,
# peak detection, linked stereo, no look-ahead, no make-up. Ours at its own defaults. The passthrough comes first.
SPECS="passthrough|http://gareus.org/oss/lv2/stereoroute|routing 6
ours|urn:quillbrae:comp-lite|
x42-darc|http://gareus.org/oss/lv2/darc#stereo|enable 1 hold 0 inputgain 0 threshold -18 Ratio 0.666667 attack 0.010 release 0.120
swh-sc4|http://plugin.org.uk/swh-plugins/sc4|rms_peak 1 attack 10 release 120 threshold -18 ratio 3 knee 4 makeup_gain 0
calf-compressor|http://calf.sourceforge.net/plugins/Compressor|bypass 0 level_in 1 threshold 0.125893 ratio 3 attack 10 release 120 makeup 1 knee 2.511886 detection 1 stereo_link 1 mix 1
lsp-compressor|http://lsp-plug.in/plugins/lv2/compressor_stereo|enabled 1 g_in 1 g_out 1 sct 0 scm 0 sla 0 scl 0 scs 5 scp 1 shpm 0 slpm 0 cm 0 al 0.125893 at 10 rrl 0 rt 120 cr 3 kn 0.630957 mk 1 cdr 0 cwt 1
zam-compx2|urn:zamaudio:ZamCompX2|att 10 rel 120 kn 8 rat 3 thr -18 mak 0 slew 1 stereodet 1 sidechain 0"

NAMES=() URIS=() CTLS=()
while IFS='|' read -r name uri ctl; do
    [ -n "$PEERS" ] && [ "$name" != passthrough ] && [ "$name" != ours ] && [[ " $PEERS " != *" $name "* ]] && continue
    if ! lv2info "$uri" >/dev/null 2>&1; then
        echo "# skipped $name: not installed ($uri)" >&2
        continue
    fi
    NAMES+=("$name") URIS+=("$uri") CTLS+=("$ctl")
done <<<"$SPECS"
[ "${NAMES[0]:-}" = passthrough ] && [ "${NAMES[1]:-}" = ours ] || { echo "need the passthrough (x42-plugins) and our bundle" >&2; exit 1; }
NP=${#NAMES[@]}

# ---- the signal --------------------------------------------------------------------------------------------------------
# Stereo float: decorrelated pink noise, 55 Hz bursts twice a second and a gated 220 Hz square, in six equal segments at
# 0/-24/-6/-30/-3/-15 dB, normalised to -1 dBFS peak (sox -R: the same every time).
make_signal() { # rate seconds out
    local r=$1 d=$2 out=$3 s="$W/sig.$1.$2" F="-r $1 -b 32 -e floating-point"
    mkdir -p "$s"
    sox -R -n $F -c 1 "$s/pn.wav" synth $((d + 1)) pinknoise
    sox "$s/pn.wav" "$s/pl.wav" trim 0 "$d"
    sox "$s/pn.wav" "$s/pr.wav" trim 1 "$d"
    sox -M "$s/pl.wav" "$s/pr.wav" "$s/noise.wav" gain -14
    sox -R -n $F -c 1 "$s/kick.wav" synth "$d" sine 55 synth exp amod 2 0 0 90 60
    sox -R -n $F -c 1 "$s/tone.wav" synth "$d" square 220 synth square amod 4 0 0 25 gain -12
    sox -m "$s/kick.wav" "$s/tone.wav" "$s/beatm.wav"
    sox "$s/beatm.wav" "$s/beat.wav" remix 1 1
    sox -m "$s/noise.wav" "$s/beat.wav" "$s/mix.wav"
    local seg i=0 g parts=()
    seg=$(awk -v d="$d" 'BEGIN{printf "%.6f", d/6}')
    for g in 0 -24 -6 -30 -3 -15; do
        sox "$s/mix.wav" "$s/s$i.wav" trim "$(awk -v i=$i -v s="$seg" 'BEGIN{printf "%.6f", i*s}')" "$seg" gain "$g"
        parts+=("$s/s$i.wav")
        i=$((i + 1))
    done
    sox "${parts[@]}" "$s/cat.wav"
    sox "$s/cat.wav" "$out" gain -n -1
    rm -rf "$s"
}

# controls NAME-INDEX -> "-c sym val ..." words
controls() {
    local -a c=() w
    read -ra w <<<"${CTLS[$1]}"
    while [ ${#w[@]} -ge 2 ]; do c+=(-c "${w[0]}" "${w[1]}"); w=("${w[@]:2}"); done
    [ ${#c[@]} -gt 0 ] && printf '%s\n' "${c[@]}"
    return 0
}

# loop_ns INDEX SIGNAL BLOCK -> in-loop ns per frame of one run
loop_ns() {
    local -a c
    mapfile -t c < <(controls "$1")
    "$BH" -C -b "$3" -r "$REPS" "${c[@]}" -i "$2" "${URIS[$1]}" 2>/dev/null |
        awk '{for (i = 1; i <= NF; i++) if ($i ~ /^ns_per_frame=/) {sub("ns_per_frame=", "", $i); print $i}}'
}

stats() { # numbers... -> "median [min-max]"
    printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f [%.1f-%.1f]", m, a[1], a[NR]}'
}

printf '# %s  cpu: %s x%s  load: %s\n' "$(date -u +%FT%TZ)" "$(awk -F': ' '/model name/{print $2; exit}' /proc/cpuinfo)" \
    "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '# %s rounds, %s s x %s passes per run; ns per stereo frame minus the passthrough\n' "$ROUNDS" "$DUR" "$REPS"

declare -A SUMMARY
for cfg in $CONFIGS; do
    rate=${cfg%%:*} block=${cfg##*:}
    sig="$W/sig.$rate.wav"
    [ -f "$sig" ] || make_signal "$rate" "$DUR" "$sig"
    echo "## $rate Hz, $block-frame blocks"
    declare -A T=()
    ratios=()
    for ((r = 0; r < ROUNDS; r++)); do
        # The passthrough first, then every plugin in an order rotated by the round.
        base=$(loop_ns 0 "$sig" "$block")
        line="round $((r + 1)) (load $(cut -d' ' -f1 /proc/loadavg)):"
        best=""
        for ((j = 0; j < NP - 1; j++)); do
            i=$((1 + (j + r) % (NP - 1)))
            v=$(loop_ns "$i" "$sig" "$block")
            [ -z "$v" ] && continue
            d=$(awk -v a="$v" -v b="$base" 'BEGIN{printf "%.3f", a-b}')
            T[$i]="${T[$i]:-} $d"
            eval "R$i=$d"
        done
        for ((i = 1; i < NP; i++)); do
            eval "d=\${R$i:-}"
            [ -z "$d" ] && continue
            line="$line ${NAMES[$i]}=$d"
            if [ "$i" -gt 1 ]; then
                best=$(awk -v a="$d" -v b="$best" 'BEGIN{print (b=="" || a<b) ? a : b}')
            fi
        done
        if [ -n "$best" ] && [ -n "${R1:-}" ]; then
            ratio=$(awk -v a="$R1" -v b="$best" 'BEGIN{printf "%.2f", a/b}')
            ratios+=("$ratio")
            line="$line  ours/fastest=$ratio"
        fi
        echo "$line"
        for ((i = 1; i < NP; i++)); do unset "R$i"; done
    done
    for ((i = 1; i < NP; i++)); do
        # shellcheck disable=SC2086
        [ -n "${T[$i]:-}" ] && printf '%-18s %s ns/frame\n' "${NAMES[$i]}" "$(stats ${T[$i]})"
        # shellcheck disable=SC2086
        [ -n "${T[$i]:-}" ] && SUMMARY["$i,$cfg"]=$(stats ${T[$i]})
    done
    if [ ${#ratios[@]} -gt 0 ]; then
        SUMMARY["ratio,$cfg"]=$(printf '%s\n' "${ratios[@]}" | sort -g |
            awk '{a[NR]=$1} END{m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.2f [%.2f-%.2f]", m, a[1], a[NR]}')
        printf '%-18s %s\n' "ours/fastest peer" "${SUMMARY["ratio,$cfg"]}"
    fi
    unset T
done

# ---- instructions --------------------------------------------------------------------------------------------------------
declare -A IR MEMKB
if [ "$CALLGRIND" = 1 ] && have valgrind; then
    cg="$W/cg.wav"
    make_signal 48000 "$CG_DUR" "$cg"
    frames=$((CG_DUR * 48000))
    pIr=""
    for ((i = 0; i < NP; i++)); do
        mapfile -t c < <(controls "$i")
        f="$W/cg.$i.out"
        valgrind --tool=callgrind --callgrind-out-file="$f" "$BH" -b 512 "${c[@]}" -i "$cg" "${URIS[$i]}" >/dev/null 2>&1 || continue
        ir=$(callgrind_annotate --inclusive=yes --threshold=100 "$f" 2>/dev/null | awk '/:process_all \[/{gsub(",","",$1); print $1; exit}')
        [ -z "$ir" ] && continue
        if [ "$i" = 0 ]; then pIr=$ir; continue; fi
        IR[$i]=$(awk -v a="$ir" -v b="$pIr" -v f="$frames" 'BEGIN{printf "%.0f", (a-b)/f}')
    done
fi

# ---- memory per further instance -----------------------------------------------------------------------------------------
if [ "$MEM" -gt 0 ]; then
    ms="$W/mem.wav"
    make_signal 48000 1 "$ms"
    for ((i = 1; i < NP; i++)); do
        mapfile -t c < <(controls "$i")
        MEMKB[$i]=$("$BH" -b 512 -N "$MEM" "${c[@]}" -i "$ms" "${URIS[$i]}" 2>/dev/null |
            awk '{for (k = 1; k <= NF; k++) if ($k ~ /^rss_kb_per_instance=/) {sub("rss_kb_per_instance=", "", $k); print $k}}')
    done
fi

# ---- the table ---------------------------------------------------------------------------------------------------------------
echo
echo "## summary: ns per stereo frame, median [min-max] over $ROUNDS rounds; Ir/frame at 48000:512; kB per further instance"
hdr="| plugin |"
sep="|---|"
for cfg in $CONFIGS; do hdr="$hdr ${cfg%%:*} Hz, ${cfg##*:} |"; sep="$sep---|"; done
echo "$hdr instructions / frame | kB / instance |"
echo "$sep---|---|"
for ((i = 1; i < NP; i++)); do
    row="| ${NAMES[$i]} |"
    for cfg in $CONFIGS; do row="$row ${SUMMARY["$i,$cfg"]:-NA} |"; done
    echo "$row ${IR[$i]:-NA} | ${MEMKB[$i]:-NA} |"
done
row="| ours / fastest peer |"
for cfg in $CONFIGS; do row="$row ${SUMMARY["ratio,$cfg"]:-NA} |"; done
echo "$row | |"
