// Runs a program and prints the largest resident set it reached, as a line
// of a "Peak memory" block: "  LABEL  N KiB". The program's own output goes
// to /dev/null; its exit status is passed on (128 + the signal that ended
// it). The figure is the kernel's: the largest of the program and of the
// programs it ran and waited for.
//
// Usage: peak_memory LABEL PROGRAM [ARGUMENT...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_memory LABEL PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "peak_memory: %s: %s\n", argv[2], std::strerror(error));
        return 127;
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("peak_memory: wait4");
            return 1;
        }
    }
    std::printf("  %-44s %8ld KiB\n", argv[1], usage.ru_maxrss);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
