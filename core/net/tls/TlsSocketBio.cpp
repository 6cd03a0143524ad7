#include "net/tls/detail/TlsSocketBio.h"

#include <openssl/bio.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tls_socket_bio {

namespace {

int descriptorOf(BIO* bio) {
    return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* data, int length) {
    ssize_t sent;
    do {
        sent = send(descriptorOf(bio), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    BIO_clear_retry_flags(bio);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int bioRead(BIO* bio, char* buffer, int size) {
    if (buffer == nullptr) return 0;
    ssize_t received;
    do {
        received = recv(descriptorOf(bio), buffer, static_cast<size_t>(size), 0);
    } while (received < 0 && errno == EINTR);
    BIO_clear_retry_flags(bio);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
    if (received == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    return static_cast<int>(received);
}

int bioPuts(BIO* bio, const char* text) {
    return bioWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long bioCtrl(BIO* bio, int command, long, void* pointer) {
    switch (command) {
        case BIO_C_GET_FD:
            if (pointer != nullptr) *static_cast<int*>(pointer) = descriptorOf(bio);
            return descriptorOf(bio);
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        case BIO_CTRL_FLUSH:
        case BIO_CTRL_DUP:
            return 1;
        default:
            return 0;
    }
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// The descriptor belongs to the socket: nothing to close.
int bioDestroy(BIO*) {
    return 1;
}

BIO_METHOD* noSignalSocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                         "socket without SIGPIPE");
        if (m != nullptr) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_puts(m, bioPuts);
            BIO_meth_set_ctrl(m, bioCtrl);
            BIO_meth_set_create(m, bioCreate);
            BIO_meth_set_destroy(m, bioDestroy);
        }
        return m;
    }();
    return method;
}

}  // namespace

BIO* create(int descriptor) {
    BIO_METHOD* method = noSignalSocketMethod();
    BIO* bio = method == nullptr ? nullptr : BIO_new(method);
    if (bio != nullptr)
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(descriptor)));
    return bio;
}

}  // namespace tls_socket_bio
