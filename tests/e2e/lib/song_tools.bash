# The song tools of a build for the end-to-end tests: fail(), the paths of
# render and songc (checked to exist) and a work folder that is removed on
# exit. Sourced by the tests with the build folder in $build and a name for
# the work folder in $1.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
render="$build/tools/render"
songc="$build/tools/songc"
[ -x "$render" ] || fail "no render at $render"
[ -x "$songc" ] || fail "no songc at $songc"
work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
trap 'rm -rf "$work"' EXIT
