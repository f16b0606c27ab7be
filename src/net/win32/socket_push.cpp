// Holding sends back for the next one, over Windows Sockets: it has no way to (no MSG_MORE, no
// cork), so every line leaves as it is written and there is never anything to push.
#include "net/socket.h"

namespace os {

void SocketSendMore(SocketHandle socket, const void* data, size_t count) { SocketSendAll(socket, data, count); }

void SocketPush(SocketHandle /*socket*/) {}

}  // namespace os
