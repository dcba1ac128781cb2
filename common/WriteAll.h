#pragma once
// Writing a whole buffer to a descriptor: write(2) may take less than asked and may be
// interrupted by a signal, so every caller that writes a file needs the same loop.
#include <cstddef>
#include <string_view>

namespace cobaltix {

// Writes every byte of data to fd, resuming after short writes and EINTR. False when a
// write fails; errno then says why (EIO when the descriptor accepted nothing).
bool WriteAll(int fd, std::string_view data);

}  // namespace cobaltix
