// A runner that starts a program from a thread of its own and lets that
// thread end while the program goes on, as an editor's runner or a script
// in another language may: the thread starts the program, waits for a line
// (or the end) on this runner's standard input, and ends. The runner itself
// waits for the program and ends as it did: with its exit status, or with
// 128 and the signal that ended it, as a shell does. tst_harness runs test
// programs through it; CTest does not run it itself.
//
//   thread_runner <program> [<argument>...]
#include <cerrno>
#include <cstdio>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program reads nothing: the line on standard input is the thread's.
pid_t startProgram(char** command)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::execvp(command[0], command);
        std::perror(command[0]);
        ::_exit(127);
    }
    return child;
}

void waitForALine()
{
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || byte == '\n')
            return;
    }
}

int statusOf(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 2;
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: thread_runner <program> [<argument>...]\n");
        return 2;
    }
    std::promise<pid_t> started;
    std::future<pid_t> startedChild = started.get_future();
    std::thread starter([&started, argv] {
        started.set_value(startProgram(argv + 1));
        waitForALine();
    });
    // The main thread outlives the starter, whose end the program must
    // outlive too; it may still be waiting for its line when the program
    // has ended.
    starter.detach();
    const pid_t child = startedChild.get();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    return statusOf(child);
}
