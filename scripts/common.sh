# Shared by the build and test scripts (sourced, not run).

# The compiler cache, shared by clones in different folders.
use_compiler_cache() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/larkspur-ccache}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  export CCACHE_NOHASHDIR=1
}

# Runs ctest with the given arguments (a preset and filters) over the build
# folder BUILD_DIR, keeps a JUnit report in build/test-logs/<name>-junit.xml,
# and prints each skip and the suite's "RESULT passed failed skipped" line
# (scripts/ctest-results.py counts them: a ctest entry that runs a whole test
# program, such as the window tests, is counted test by test from the report
# it leaves in BUILD_DIR/gtest-reports, and a skip without an outside reason
# counts as failed). Returns non-zero when anything failed.
run_ctest_suite() {
  local name=$1 build_dir=$2
  shift 2
  local junit="$PWD/build/test-logs/$name-junit.xml" rc counted
  mkdir -p build/test-logs
  rm -f "$junit"
  rm -rf "$build_dir/gtest-reports"
  mkdir -p "$build_dir/gtest-reports"
  ctest "$@" --output-junit "$junit" 2>&1
  rc=$?
  scripts/ctest-results.py "$junit" "$build_dir/gtest-reports"
  counted=$?
  [[ $rc -eq 0 && $counted -eq 0 ]]
}
