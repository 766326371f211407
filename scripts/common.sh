# Shared by the build and test scripts (sourced, not run).

# The compiler cache, shared by clones in different folders.
use_compiler_cache() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/larkspur-ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  export CCACHE_NOHASHDIR=1
}

# Runs ctest with the given arguments (a preset and filters), keeps a JUnit
# report in build/test-logs/<name>-junit.xml, and prints the suite's
# "RESULT passed failed" line. Returns ctest's status (1 without a summary).
run_ctest_suite() {
  local name=$1
  shift
  local out rc summary failed total
  out=$(mktemp)
  mkdir -p build/test-logs
  ctest "$@" --output-junit "$PWD/build/test-logs/$name-junit.xml" 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$out" | tail -1)
  rm -f "$out"
  if [[ -z "$summary" ]]; then
    echo "RESULT 0 1"
    return 1
  fi
  failed=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")
  echo "RESULT $((total - failed)) $failed"
  return "$rc"
}
