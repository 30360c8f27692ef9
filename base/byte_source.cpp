/*
 * Serves a forward-only file out of one block, with next_ and end_ marking the unread bytes in it.
 * The copying and skipping methods drain that range and call refill once it is empty, while peek
 * tops it up without consuming anything. A short fread sets ended_, after which the file is not
 * asked again.
 */
#include "base/byte_source.h"

#include <algorithm>
#include <cstring>

#include "base/read_status.h"

bool ByteSource::refill() {
  if (next_ < end_) return true;
  if (ended_) return false;
  next_ = 0;
  end_ = std::fread(block_.data(), 1, block_.size(), file_);
  if (end_ < block_.size()) ended_ = true;
  return end_ > 0;
}

std::size_t ByteSource::peek(std::size_t n) {
  n = std::min(n, block_.size());
  // With 10 bytes left at the block's end and n = 16, those 10 move to offset 0 and fread appends
  // behind them. Pointers taken from in_hand() earlier are stale afterwards.
  if (end_ - next_ < n && !ended_) {
    // The bytes in hand move to the front, and the rest of the block is filled.
    std::memmove(block_.data(), block_.data() + next_, end_ - next_);
    end_ -= next_;
    next_ = 0;
    const std::size_t wanted = block_.size() - end_;
    const std::size_t got = std::fread(block_.data() + end_, 1, wanted, file_);
    end_ += got;
    if (got < wanted) ended_ = true;
  }
  return std::min(n, end_ - next_);
}

std::size_t ByteSource::read_up_to(std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n && refill()) {
    const std::size_t part = std::min(n - done, end_ - next_);
    std::memcpy(dst + done, block_.data() + next_, part);
    next_ += part;
    done += part;
  }
  return done;
}

void ByteSource::read_exactly(std::uint8_t* dst, std::size_t n, const char* at_end) {
  if (read_up_to(dst, n) != n) abandon_at_end(at_end);
}

void ByteSource::skip(std::int64_t n, const char* at_end) {
  while (n > 0) {
    if (!refill()) abandon_at_end(at_end);
    const std::size_t part = static_cast<std::size_t>(
        std::min<std::int64_t>(n, static_cast<std::int64_t>(end_ - next_)));
    next_ += part;
    n -= static_cast<std::int64_t>(part);
  }
}

void ByteSource::abandon_at_end(const char* at_end) { abandon(ReadStatus::abandoned, at_end); }
