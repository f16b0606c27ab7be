// The operating system's TCP sockets, as the client needs them. One implementation per platform
// (posix/, win32/). Failures are raised as ESocketError with the Windows Sockets error number,
// the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

using SocketHandle = intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Resolves host through the system resolver and connects to the first address that accepts,
// with Nagle's algorithm off. Waits as long as the operating system lets a connect wait.
SocketHandle SocketConnect(const std::string& host, int port);
// Sends every byte before it returns.
void SocketSendAll(SocketHandle socket, const void* data, size_t count);
// Hands every byte to the system before it returns, as SocketSendAll does, but lets the system
// hold them back so that they leave in one segment with what is sent after them; SocketPush
// sends what is held. Where the system cannot hold bytes back, this is SocketSendAll.
void SocketSendMore(SocketHandle socket, const void* data, size_t count);
// Sends at once whatever SocketSendMore has held back.
void SocketPush(SocketHandle socket);
// Receives up to count bytes; returns 0 when the peer has closed the connection.
size_t SocketReceive(SocketHandle socket, void* data, size_t count);
void SocketClose(SocketHandle socket);

}  // namespace os
