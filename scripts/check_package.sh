#!/usr/bin/env bash
# Builds the Debian packages and checks that what they install works,
# without installing them: both are unpacked into a scratch root, where the
# unpacked kelbar answers --version and --help, its bash completion (loaded
# in a non-interactive bash) completes "kelbar pat" to "patient", every
# manual page renders without a warning, and lintian finds no error.
# Exits non-zero when any check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=$(scripts/package.sh)
mapfile -t debs < <(grep '\.deb$' <<<"$packages")
[ ${#debs[@]} -eq 2 ] || { echo "check-package: expected two packages, got: $packages" >&2; exit 1; }
root=$(mktemp -d "${TMPDIR:-/tmp}/kelbar-package.XXXXXX")
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done

status=0
fail() {
  echo "check-package: FAIL: $*" >&2
  status=1
}
pass() { echo "check-package: ok: $*"; }

export LC_ALL=C.UTF-8 NO_COLOR=1 HOME="$root/home" KEL_CONFIG_DIR="$root/home/.kelbar"
bin="$root/usr/bin"
version=$(sed -n 's/^project(kelbar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

if out=$("$bin/kelbar" --version) && [[ "$out" == "kelbar version $version "* ]]; then
  pass "kelbar --version: $out"
else
  fail "kelbar --version printed '${out:-}'"
fi
if out=$("$bin/kelbar" --help) && [[ "$out" == *"Available Commands:"* ]]; then
  pass "kelbar --help"
else
  fail "kelbar --help"
fi
if "$bin/kelbar-sandbox" --help >/dev/null; then
  pass "kelbar-sandbox --help"
else
  fail "kelbar-sandbox --help"
fi

completion="$root/usr/share/bash-completion/completions/kelbar"
# What bash does on Tab after "kelbar pat": call the function registered for
# kelbar with the words typed so far.
got=$(PATH="$bin:$PATH" bash -c '
  source "$1" || exit 1
  fn=$(complete -p kelbar | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
  COMP_WORDS=(kelbar pat) COMP_CWORD=1 COMP_LINE="kelbar pat" COMP_POINT=10
  "$fn" kelbar pat kelbar
  printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" 2>&1) || true
if [ "$got" = "patient" ]; then
  pass "bash completion: kelbar pat -> patient"
else
  fail "bash completion of 'kelbar pat' gave '$got'"
fi
for f in share/zsh/vendor-completions/_kelbar share/fish/vendor_completions.d/kelbar.fish; do
  [ -s "$root/usr/$f" ] || fail "missing /usr/$f"
done

# The UTF-8 device: the default PostScript fonts hold no Chinese glyphs.
pages=("$root"/usr/share/man/man1/*.1.gz "$root"/usr/share/man/man7/*.7.gz)
for want in kelbar kelbar-patient kelbar-api kelbar-sandbox; do
  [ -f "$root/usr/share/man/man1/$want.1.gz" ] || fail "missing page $want(1)"
done
for want in environment exit-codes output import; do
  [ -f "$root/usr/share/man/man7/kelbar-$want.7.gz" ] || fail "missing page kelbar-$want(7)"
done
# The sandbox's page tells how to log in and what there is to try.
sandbox_page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/kelbar-sandbox.1.gz" 2>/dev/null)
for want in kb-sandbox-demo-key demo123 PI100001 DS001 EXP-001 --bulk-instances; do
  grep -qF -- "$want" <<<"$sandbox_page" || fail "kelbar-sandbox(1) does not give $want"
done
kelbar_deb=$(printf '%s\n' "${debs[@]}" | grep '/kelbar_[^/]*\.deb$')
recommends=$(dpkg-deb -f "$kelbar_deb" Recommends)
[[ "$recommends" == *bash-completion* ]] || fail "the package does not recommend bash-completion"
# The README installed with the package speaks of the installed program.
readme="$root/usr/share/doc/kelbar/README.md"
if awk '/^## Build and run/{inbuild=1; next} /^## /{inbuild=0} !inbuild && /build\/kelbar/' "$readme" | grep -q .; then
  fail "README under /usr/share/doc names build/kelbar outside its build section"
fi
bad=0
for page in "${pages[@]}"; do
  warnings=$(zcat "$page" | groff -k -Tutf8 -man -ww -z 2>&1)
  rendered=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings$rendered" ]; then
    fail "$(basename "$page"): $warnings$rendered"
    bad=1
  fi
done
[ $bad -eq 1 ] || pass "${#pages[@]} manual pages render without a warning"

if lintian --fail-on error "${debs[@]}"; then
  pass "lintian: no error"
else
  fail "lintian reports errors"
fi
exit $status
