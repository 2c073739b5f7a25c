# What a test run reports after ctest. Sourced by test.sh and tsan.sh.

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
    # nothing it says can pass for one of these lines: its output ends at
    # the "<end of output>" that "Test time = " follows at once (one that
    # it does not is the test's own text). The first lines are kept with
    # sed, which reads to the end: head would leave sort writing into a
    # closed pipe, and the run would end with SIGPIPE's status however its
    # tests did.
    slowest=$(awk '
        !output && /^[0-9]+\/[0-9]+ Testing: / { name = $3; seconds = ""; next }
        !output && /^Output:$/ { output = 1; ending = 0; next }
        output && ending {
            ending = 0
            if ($0 ~ /^Test time = /) { output = 0; seconds = $4; next }
        }
        output && $0 == "<end of output>" { ending = 1; next }
        output { next }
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

# Prints every test function and data row that ended skipped in the last
# ctest run in the build folder, with the reason it gave, after how many
# there were (none too, or that it cannot tell when ctest wrote no log):
# CTest counts a skip as passed and shows the output of failed tests only,
# so a test that skips on every run of a machine would otherwise never
# judge, and nobody would know. Read from ctest's own
# log, where Qt Test wrote "SKIP   : <class>::<function>(<row>) <reason>".
ov_print_skipped_tests() {  # <build folder>
    local log="$1/Testing/Temporary/LastTest.log"
    if [ ! -f "$log" ]; then
        echo "Skipped in this run: unknown (ctest wrote no log)"
        return 0
    fi
    # Only what a test printed is read, as ov_print_slowest_tests keeps it
    # apart: a test's block is named by its "3/161 Testing: <name>" line,
    # and its output runs from "Output:" to the "<end of output>" that
    # "Test time = " follows (one without it is the test's own text). A
    # skip counts only when it names the class whose "Start testing of"
    # opened the output, so a test that prints another's output (a log, a
    # child program's report) adds none of its skips. A row may hold
    # parentheses of its own: the function's goes to the one that closes
    # it. awk prints the whole report itself: nothing is left to a pipe
    # that could close early.
    awk '
        function report(line, rest, open, depth, at, c, fn, reason) {
            rest = substr(line, length("SKIP   : " suite "::") + 1)
            open = index(rest, "(")
            if (open == 0 || substr(rest, 1, open - 1) !~ /^[A-Za-z_][A-Za-z0-9_]*$/)
                return
            depth = 0
            for (at = open; at <= length(rest); at++) {
                c = substr(rest, at, 1)
                if (c == "(") depth++
                else if (c == ")" && --depth == 0) break
            }
            if (depth != 0) {
                # Parentheses that do not pair up: the row ends where a
                # closing one is followed by the reason.
                at = index(rest, ") ")
                if (at == 0) at = length(rest)
            }
            fn = substr(rest, 1, at)
            reason = substr(rest, at + 1)
            sub(/^ +/, "", reason)
            if (fn == "initTestCase()") fn = fn " (the whole test)"
            skipped[++count] = "  " name " " fn (reason == "" ? "" : ": " reason)
        }
        !output && /^[0-9]+\/[0-9]+ Testing: / { name = $3; next }
        !output && /^Output:$/ { output = 1; ending = 0; suite = ""; next }
        !output { next }
        ending {
            ending = 0
            if ($0 ~ /^Test time = /) { output = 0; next }
        }
        $0 == "<end of output>" { ending = 1; next }
        suite == "" && /^\*\*\*\*\*\*\*\*\* Start testing of [A-Za-z_][A-Za-z0-9_:]* \*\*\*\*\*\*\*\*\*$/ {
            suite = $5
            next
        }
        suite != "" && index($0, "SKIP   : " suite "::") == 1 { report($0) }
        END {
            print "Skipped in this run: " count + 0
            for (i = 1; i <= count; i++) print skipped[i]
        }
    ' "$log"
}
