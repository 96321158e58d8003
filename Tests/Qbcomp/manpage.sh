#!/usr/bin/env bash
# qbcomp's manual page (made by help2man from its --help at build time) renders with man and names every option its
# --help lists, and the version --version prints. Usage: manpage.sh QBCOMP QBCOMP.1
set -euo pipefail
exe=$1 page=$2
[[ -s $page ]] || { echo "no manual page at $page (is help2man installed?)"; exit 1; }
text=$(MANWIDTH=120 man -l "$page" 2>&1)
missing=0
for option in $("$exe" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -qF -- "$option" <<<"$text" || { echo "the manual page does not name $option"; missing=1; }
done
version=$("$exe" --version | awk '{print $NF}')
grep -qF -- "$version" <<<"$text" || { echo "the manual page does not give the version $version"; missing=1; }
grep -q "^NAME" <<<"$text" || { echo "the manual page has no NAME section"; missing=1; }
exit $missing
