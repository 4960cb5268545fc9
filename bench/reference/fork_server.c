/* The least a door host could do: accept callers on 127.0.0.1 and run PROGRAM for each in a
 * child of its own, the caller's socket as descriptor 3. Prints "listening on 127.0.0.1:PORT"
 * and, for each call whose program has ended, "call ended", on standard error.
 *   fork_server PROGRAM [ARGS...]
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;
static int child_pipe[2];
static void Stop(int signal_number) {
    (void)signal_number;
    stopping = 1;
}
/* An ended child wakes the accept loop. */
static void NoteChild(int signal_number) {
    (void)signal_number;
    const int saved = errno;
    const ssize_t written = write(child_pipe[1], "", 1);
    (void)written; /* a full pipe wakes the loop already */
    errno = saved;
}

static void ReapEnded(void) {
    while (waitpid(-1, NULL, WNOHANG) > 0) fprintf(stderr, "call ended\n");
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, NULL);
    if (pipe2(child_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    action.sa_handler = NoteChild;
    action.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &action, NULL);
    setvbuf(stderr, NULL, _IOLBF, 0);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &size) != 0) {
        return 1;
    }
    fprintf(stderr, "listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
    while (!stopping) {
        struct pollfd waits[2] = {{listener, POLLIN, 0}, {child_pipe[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0) continue;
        if (waits[1].revents & POLLIN) {
            char drained[64];
            while (read(child_pipe[0], drained, sizeof drained) > 0) continue;
            ReapEnded();
        }
        if (!(waits[0].revents & POLLIN)) continue;
        const int caller = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (caller < 0) continue;
        const pid_t child = fork();
        if (child == 0) {
            dup2(caller, 3); /* dup2 leaves close-on-exec off the copy */
            execv(argv[1], argv + 1);
            _exit(127);
        }
        close(caller);
    }
    while (wait(NULL) > 0) fprintf(stderr, "call ended\n");
    return 0;
}
