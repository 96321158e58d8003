/* lv2blockhost: minimal block-based LV2 host for benchmarking effect plugins.
 *
 * Unlike lv2apply (which calls run() with ONE frame per call and passes no
 * host features), this host:
 *   - runs the plugin in blocks of -b frames (default 512), like a DAW,
 *   - provides urid:map/unmap, options (sampleRate, min/max/nominal block
 *     length) and buf-size:boundedBlockLength, so DPF plugins (Zam*) load,
 *   - feeds lv2:isSideChain audio inputs (and surplus inputs) with silence,
 *   - gives atom ports empty sequences, CV ports zero buffers,
 *   - sets FTZ/DAZ like JUCE/DAW hosts do (disable with -D),
 *   - reads the whole input file into memory first, so file I/O is outside
 *     the timed loop, and prints the in-loop time on stdout.
 *
 * Usage: lv2blockhost [-b BLOCK] [-r REPS] [-D] [-o OUT.wav] [-c SYM VAL]...
 *                     [-N COUNT] -i IN.wav PLUGIN_URI
 * Output (stdout): frames=N block=B reps=R loop_ns=T ns_per_frame=X
 * If $LV2BH_LOG is set, "LOOP_NS FRAMES REPS" is appended to that file.
 * With -C, the loop's time is the thread's CPU time (CLOCK_THREAD_CPUTIME_ID)
 * rather than the wall clock: on a machine shared with other work, the time
 * the thread waited for a core is left out.
 * With -N, the memory each further instance costs instead: after the first
 * instance has run, COUNT more are made, activated and run over the whole
 * input each (every page a run touches is touched), and the growth of the
 * resident set divided by COUNT is printed: rss_kb_per_instance=X, and the
 * growth of the bytes malloc handed out: heap_kb_per_instance=Y.
 */
#define _POSIX_C_SOURCE 200809L
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <malloc.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#define ATOM_CAP 65536

/* ---- URID map (only used at instantiate time; linear search is fine) ---- */
static char**   uris   = NULL;
static uint32_t n_uris = 0;

static LV2_URID
urid_map(LV2_URID_Map_Handle h, const char* uri)
{
  (void)h;
  for (uint32_t i = 0; i < n_uris; ++i) {
    if (!strcmp(uris[i], uri)) {
      return i + 1;
    }
  }
  uris           = (char**)realloc(uris, (n_uris + 1) * sizeof(char*));
  uris[n_uris++] = strdup(uri);
  return n_uris;
}

static const char*
urid_unmap(LV2_URID_Unmap_Handle h, LV2_URID urid)
{
  (void)h;
  return (urid > 0 && urid <= n_uris) ? uris[urid - 1] : NULL;
}

enum PortType { PT_OTHER, PT_CONTROL, PT_AUDIO, PT_CV, PT_ATOM };

typedef struct {
  enum PortType type;
  int           is_input;
  int           is_sidechain;
  int           chan; /* for main audio inputs: file channel, else -1 */
  float         value;
  float*        buf;
  LV2_Atom_Sequence* seq;
} Port;

static void*
xalloc(size_t bytes)
{
  void* p = NULL;
  if (posix_memalign(&p, 64, bytes ? bytes : 64)) {
    fprintf(stderr, "out of memory\n");
    exit(10);
  }
  memset(p, 0, bytes ? bytes : 64);
  return p;
}

typedef struct {
  LilvInstance* inst;
  Port*         ports;
  uint32_t      n_ports;
  float**       in_data;  /* per file channel, n_frames */
  float**       out_data; /* per plugin audio output, n_frames */
  float**       out_bufs; /* port buffers of audio outputs */
  uint32_t      n_out;
  LV2_URID      atom_Sequence, atom_Chunk;
} Host;

/* The timed region: everything a DAW would do per block. Kept out of line so
   callgrind_annotate can report its inclusive instruction count. */
__attribute__((noinline)) void
process_all(Host* h, long n_frames, int block, int reps)
{
  for (int r = 0; r < reps; ++r) {
    for (long pos = 0; pos < n_frames; pos += block) {
      const uint32_t len =
        (uint32_t)((n_frames - pos) < block ? (n_frames - pos) : block);
      for (uint32_t p = 0; p < h->n_ports; ++p) {
        Port* port = &h->ports[p];
        if (port->type == PT_AUDIO && port->is_input && port->chan >= 0) {
          memcpy(port->buf, h->in_data[port->chan] + pos, len * sizeof(float));
        } else if (port->type == PT_ATOM) {
          if (port->is_input) {
            port->seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            port->seq->atom.type = h->atom_Sequence;
          } else {
            port->seq->atom.size = ATOM_CAP - sizeof(LV2_Atom);
            port->seq->atom.type = h->atom_Chunk;
          }
        }
      }
      lilv_instance_run(h->inst, len);
      for (uint32_t o = 0; o < h->n_out; ++o) {
        memcpy(h->out_data[o] + pos, h->out_bufs[o], len * sizeof(float));
      }
    }
  }
}

static int
usage(void)
{
  fprintf(stderr,
          "Usage: lv2blockhost [-b BLOCK] [-r REPS] [-C] [-D] [-N COUNT] [-o OUT.wav] "
          "[-c SYM VAL]... -i IN.wav PLUGIN_URI\n");
  return 1;
}

/* Resident set size of this process in kB (VmRSS). */
static long
rss_kb(void)
{
  FILE* f  = fopen("/proc/self/status", "r");
  long  kb = -1;
  char  line[256];
  while (f && fgets(line, sizeof line, f)) {
    if (!strncmp(line, "VmRSS:", 6)) {
      kb = atol(line + 6);
      break;
    }
  }
  if (f) {
    fclose(f);
  }
  return kb;
}

int
main(int argc, char** argv)
{
  const char* in_path  = NULL;
  const char* out_path = NULL;
  const char* uri_str  = NULL;
  int         block    = 512;
  int         reps     = 1;
  int         ftz      = 1;
  int         more     = 0;
  clockid_t   clock_id = CLOCK_MONOTONIC;
  const char** csym    = (const char**)calloc((size_t)argc, sizeof(char*));
  float*       cval    = (float*)calloc((size_t)argc, sizeof(float));
  int          n_c     = 0;

  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-i") && i + 1 < argc) {
      in_path = argv[++i];
    } else if (!strcmp(argv[i], "-o") && i + 1 < argc) {
      out_path = argv[++i];
    } else if (!strcmp(argv[i], "-b") && i + 1 < argc) {
      block = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "-r") && i + 1 < argc) {
      reps = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "-N") && i + 1 < argc) {
      more = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "-C")) {
      clock_id = CLOCK_THREAD_CPUTIME_ID;
    } else if (!strcmp(argv[i], "-D")) {
      ftz = 0;
    } else if (!strcmp(argv[i], "-c") && i + 2 < argc) {
      csym[n_c]   = argv[++i];
      cval[n_c++] = (float)atof(argv[++i]);
    } else if (argv[i][0] == '-') {
      return usage();
    } else {
      uri_str = argv[i];
    }
  }
  if (!in_path || !uri_str || block < 1 || reps < 1) {
    return usage();
  }

#if defined(__x86_64__) || defined(__i386__)
  if (ftz) {
    _mm_setcsr(_mm_getcsr() | 0x8040); /* FTZ | DAZ */
  }
#endif

  /* Read the whole input into memory, de-interleaved. */
  SF_INFO  fmt = {0};
  SNDFILE* sf  = sf_open(in_path, SFM_READ, &fmt);
  if (!sf) {
    fprintf(stderr, "cannot open %s: %s\n", in_path, sf_strerror(NULL));
    return 4;
  }
  const long n_frames = (long)fmt.frames;
  const int  nch      = fmt.channels;
  float*     il       = (float*)xalloc((size_t)n_frames * nch * sizeof(float));
  if (sf_readf_float(sf, il, n_frames) != n_frames) {
    fprintf(stderr, "short read\n");
    return 4;
  }
  sf_close(sf);
  float** in_data = (float**)calloc((size_t)nch, sizeof(float*));
  for (int c = 0; c < nch; ++c) {
    in_data[c] = (float*)xalloc((size_t)n_frames * sizeof(float));
    for (long f = 0; f < n_frames; ++f) {
      in_data[c][f] = il[f * nch + c];
    }
  }
  free(il);

  /* World and plugin. */
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  LilvNode*         uri    = lilv_new_uri(world, uri_str);
  const LilvPlugin* plugin =
    lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  if (!plugin) {
    fprintf(stderr, "plugin <%s> not found\n", uri_str);
    return 3;
  }

  LilvNode* n_input   = lilv_new_uri(world, LV2_CORE__InputPort);
  LilvNode* n_control = lilv_new_uri(world, LV2_CORE__ControlPort);
  LilvNode* n_audio   = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* n_cv      = lilv_new_uri(world, LV2_CORE__CVPort);
  LilvNode* n_atom    = lilv_new_uri(world, LV2_ATOM__AtomPort);
  LilvNode* n_sc      = lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain");

  Host h;
  memset(&h, 0, sizeof(h));
  h.n_ports = lilv_plugin_get_num_ports(plugin);
  h.ports   = (Port*)calloc(h.n_ports, sizeof(Port));
  float* mins = (float*)calloc(h.n_ports, sizeof(float));
  float* maxs = (float*)calloc(h.n_ports, sizeof(float));
  float* defs = (float*)calloc(h.n_ports, sizeof(float));
  lilv_plugin_get_port_ranges_float(plugin, mins, maxs, defs);

  int n_main_in = 0;
  for (uint32_t p = 0; p < h.n_ports; ++p) {
    const LilvPort* lp   = lilv_plugin_get_port_by_index(plugin, p);
    Port*           port = &h.ports[p];
    port->chan           = -1;
    port->is_input       = lilv_port_is_a(plugin, lp, n_input);
    if (lilv_port_is_a(plugin, lp, n_control)) {
      port->type  = PT_CONTROL;
      port->value = isnan(defs[p]) ? (isnan(mins[p]) ? 0.0f : mins[p]) : defs[p];
    } else if (lilv_port_is_a(plugin, lp, n_audio)) {
      port->type         = PT_AUDIO;
      port->is_sidechain = lilv_port_has_property(plugin, lp, n_sc);
      port->buf          = (float*)xalloc((size_t)block * sizeof(float));
      if (port->is_input && !port->is_sidechain && n_main_in < nch) {
        port->chan = n_main_in++;
      }
      if (!port->is_input) {
        h.n_out++;
      }
    } else if (lilv_port_is_a(plugin, lp, n_cv)) {
      port->type = PT_CV;
      port->buf  = (float*)xalloc((size_t)block * sizeof(float));
    } else if (lilv_port_is_a(plugin, lp, n_atom)) {
      port->type = PT_ATOM;
      port->seq  = (LV2_Atom_Sequence*)xalloc(ATOM_CAP);
    }
  }
  if (n_main_in != nch) {
    fprintf(stderr,
            "plugin has %d main audio inputs, file has %d channels\n",
            n_main_in,
            nch);
    return 6;
  }

  for (int i = 0; i < n_c; ++i) {
    LilvNode*       sym = lilv_new_string(world, csym[i]);
    const LilvPort* lp  = lilv_plugin_get_port_by_symbol(plugin, sym);
    lilv_node_free(sym);
    if (!lp) {
      fprintf(stderr, "unknown port `%s'\n", csym[i]);
      return 7;
    }
    h.ports[lilv_port_get_index(plugin, lp)].value = cval[i];
  }

  /* Host features. */
  LV2_URID_Map   map   = {NULL, urid_map};
  LV2_URID_Unmap unmap = {NULL, urid_unmap};
  h.atom_Sequence      = urid_map(NULL, LV2_ATOM__Sequence);
  h.atom_Chunk         = urid_map(NULL, LV2_ATOM__Chunk);
  const float   srate  = (float)fmt.samplerate;
  const int32_t minb = 1, maxb = block, nomb = block;
  const LV2_URID a_Int = urid_map(NULL, LV2_ATOM__Int);
  LV2_Options_Option opts[] = {
    {LV2_OPTIONS_INSTANCE, 0, urid_map(NULL, LV2_PARAMETERS__sampleRate),
     sizeof(float), urid_map(NULL, LV2_ATOM__Float), &srate},
    {LV2_OPTIONS_INSTANCE, 0, urid_map(NULL, LV2_BUF_SIZE__minBlockLength),
     sizeof(int32_t), a_Int, &minb},
    {LV2_OPTIONS_INSTANCE, 0, urid_map(NULL, LV2_BUF_SIZE__maxBlockLength),
     sizeof(int32_t), a_Int, &maxb},
    {LV2_OPTIONS_INSTANCE, 0,
     urid_map(NULL, LV2_BUF_SIZE_PREFIX "nominalBlockLength"),
     sizeof(int32_t), a_Int, &nomb},
    {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL}};
  LV2_Feature f_map    = {LV2_URID__map, &map};
  LV2_Feature f_unmap  = {LV2_URID__unmap, &unmap};
  LV2_Feature f_opts   = {LV2_OPTIONS__options, opts};
  LV2_Feature f_bound  = {LV2_BUF_SIZE__boundedBlockLength, NULL};
  const LV2_Feature* features[] = {&f_map, &f_unmap, &f_opts, &f_bound, NULL};

  h.inst = lilv_plugin_instantiate(plugin, fmt.samplerate, features);
  if (!h.inst) {
    fprintf(stderr, "failed to instantiate <%s>\n", uri_str);
    return 8;
  }

  h.out_bufs = (float**)calloc(h.n_out ? h.n_out : 1, sizeof(float*));
  h.out_data = (float**)calloc(h.n_out ? h.n_out : 1, sizeof(float*));
  h.in_data  = in_data;
  for (uint32_t p = 0, o = 0; p < h.n_ports; ++p) {
    Port* port = &h.ports[p];
    switch (port->type) {
    case PT_CONTROL:
      lilv_instance_connect_port(h.inst, p, &port->value);
      break;
    case PT_AUDIO:
    case PT_CV:
      lilv_instance_connect_port(h.inst, p, port->buf);
      if (port->type == PT_AUDIO && !port->is_input) {
        h.out_bufs[o]   = port->buf;
        h.out_data[o++] = (float*)xalloc((size_t)n_frames * sizeof(float));
      }
      break;
    case PT_ATOM:
      lilv_instance_connect_port(h.inst, p, port->seq);
      break;
    default:
      lilv_instance_connect_port(h.inst, p, NULL);
    }
  }

  if (more > 0) {
    lilv_instance_activate(h.inst);
    process_all(&h, n_frames, block, 1);
    const long   before     = rss_kb();
    const size_t heapBefore = mallinfo2().uordblks;
    LilvInstance** extra = (LilvInstance**)calloc((size_t)more, sizeof(LilvInstance*));
    LilvInstance*  first = h.inst;
    for (int k = 0; k < more; ++k) {
      extra[k] = lilv_plugin_instantiate(plugin, fmt.samplerate, features);
      if (!extra[k]) {
        fprintf(stderr, "failed to instantiate copy %d\n", k);
        return 8;
      }
      h.inst = extra[k];
      for (uint32_t p = 0; p < h.n_ports; ++p) {
        Port* port = &h.ports[p];
        lilv_instance_connect_port(h.inst, p,
                                   port->type == PT_CONTROL ? (void*)&port->value
                                   : port->type == PT_ATOM  ? (void*)port->seq
                                                            : (void*)port->buf);
      }
      lilv_instance_activate(h.inst);
      process_all(&h, n_frames, block, 1);
    }
    const long   after     = rss_kb();
    const size_t heapAfter = mallinfo2().uordblks;
    printf("instances=%d rss_kb_per_instance=%.1f heap_kb_per_instance=%.1f\n", more,
           (double)(after - before) / more,
           ((double)heapAfter - (double)heapBefore) / 1024.0 / more);
    for (int k = 0; k < more; ++k) {
      lilv_instance_deactivate(extra[k]);
      lilv_instance_free(extra[k]);
    }
    lilv_instance_deactivate(first);
    lilv_instance_free(first);
    lilv_world_free(world);
    return 0;
  }

  lilv_instance_activate(h.inst);
  struct timespec t0, t1;
  clock_gettime(clock_id, &t0);
  process_all(&h, n_frames, block, reps);
  clock_gettime(clock_id, &t1);
  lilv_instance_deactivate(h.inst);

  const long long ns = (long long)(t1.tv_sec - t0.tv_sec) * 1000000000LL +
                       (t1.tv_nsec - t0.tv_nsec);
  printf("frames=%ld block=%d reps=%d loop_ns=%lld ns_per_frame=%.3f\n",
         n_frames, block, reps, ns, (double)ns / ((double)n_frames * reps));
  /* Optional: append the in-loop time to a log (used under hyperfine). */
  const char* log_path = getenv("LV2BH_LOG");
  if (log_path && *log_path) {
    FILE* lf = fopen(log_path, "a");
    if (lf) {
      fprintf(lf, "%lld %ld %d\n", ns, n_frames, reps);
      fclose(lf);
    }
  }

  if (out_path && h.n_out) {
    SF_INFO ofmt  = fmt;
    ofmt.channels = (int)h.n_out;
    SNDFILE* of   = sf_open(out_path, SFM_WRITE, &ofmt);
    if (!of) {
      fprintf(stderr, "cannot write %s\n", out_path);
      return 9;
    }
    float* ol = (float*)xalloc((size_t)n_frames * h.n_out * sizeof(float));
    for (long f = 0; f < n_frames; ++f) {
      for (uint32_t o = 0; o < h.n_out; ++o) {
        ol[f * h.n_out + o] = h.out_data[o][f];
      }
    }
    sf_writef_float(of, ol, n_frames);
    sf_close(of);
    free(ol);
  }

  lilv_instance_free(h.inst);
  lilv_node_free(uri);
  lilv_world_free(world);
  return 0;
}
