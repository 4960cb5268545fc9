/* The least a door could do for its caller: one byte on the caller's socket, then exit.
 *   one_byte fd N            the socket is descriptor N, as a door host hands it over
 *   one_byte connect PORT    connect to 127.0.0.1:PORT first, as a door started for a call does
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    int fd = -1;
    if (strcmp(argv[1], "fd") == 0) {
        fd = atoi(argv[2]);
    } else if (strcmp(argv[1], "connect") == 0) {
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons((unsigned short)atoi(argv[2]));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
    } else {
        return 2;
    }
    return write(fd, "\r", 1) == 1 ? 0 : 1;
}
