# What a test run reports after ctest. Sourced by test.sh.

# Prints the slowest tests of the last ctest run in the build folder, with
# their times and results, read from ctest's own log: so that a test that
# grows slow is seen in every run, whether it passed or not.
ov_print_slowest_tests() {  # <build folder> <how many>
    local log="$1/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || return 0
    local slowest
    # A test's block in the log: "3/161 Testing: <name>", its output between
    # "Output:" and "<end of output>", "Test time =   1.23 sec", then
    # "Test Passed." or "Test Failed.". What the test printed is skipped, so
    # nothing it says can pass for one of these lines. The first lines are
    # kept with sed, which reads to the end: head would leave sort writing
    # into a closed pipe, and the run would end with SIGPIPE's status
    # however its tests did.
    slowest=$(awk '
        /^[0-9]+\/[0-9]+ Testing: / { name = $3; seconds = ""; output = 0; next }
        /^Output:$/ { output = 1; next }
        /^<end of output>$/ { output = 0; next }
        output { next }
        /^Test time = / { seconds = $4; next }
        /^Test [A-Za-z ]+\.$/ && name != "" && seconds != "" {
            result = tolower($2); sub(/\.$/, "", result)
            printf "%10.2f s  %-7s %s\n", seconds, result, name
            name = ""
        }
    ' "$log" | sort -rn | sed -n "1,${2}p")
    [ -n "$slowest" ] || return 0
    echo "The slowest tests of this run:"
    echo "$slowest"
}

# Prints how long the build before the tests took (ov_build in packages.sh),
# so that a build that grows slow is seen in every run as well.
ov_print_build_time() {
    [ -n "${OV_BUILD_WALL_SECONDS:-}" ] || return 0
    echo "Build: $OV_BUILD_WALL_SECONDS s wall"
}
