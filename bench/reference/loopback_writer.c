/* A screen file to a caller at the speed of the host: connect to 127.0.0.1:PORT, wait for the
 * caller's key, then write FILE's bytes to the socket as they are read, 64 KiB at a time.
 *   loopback_writer PORT FILE
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int WriteAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n <= 0) return 0;
        bytes += n;
        size -= (size_t)n;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[1]));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (socket_fd < 0 || connect(socket_fd, (struct sockaddr*)&address, sizeof address) != 0) {
        return 1;
    }
    const int file = open(argv[2], O_RDONLY);
    if (file < 0) return 1;
    char key;
    if (read(socket_fd, &key, 1) != 1) return 1;
    static char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(file, buffer, sizeof buffer);
        if (n < 0) return 1;
        if (n == 0) break;
        if (!WriteAll(socket_fd, buffer, (size_t)n)) return 1;
    }
    close(file);
    return close(socket_fd) == 0 ? 0 : 1;
}
