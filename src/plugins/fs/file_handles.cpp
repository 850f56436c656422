/*
 * Keeps open files and line readers in one table under numeric ids, and reads text files a line at
 * a time. Lookups return shared pointers, so the table lock is held just for the lookup and not
 * during file work.
 */
#include "plugins/fs/file_handles.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "shell/text.hpp"

namespace plugins::fs {

std::expected<std::optional<std::string>, std::string> LineReader::next() {
  // The file is dropped at its end, so later calls stop here. A blank line gives an empty string,
  // not an empty optional.
  if (!file) return std::optional<std::string>();
  char* line = nullptr;
  size_t cap = 0;
  errno = 0;
  ssize_t n = ::getline(&line, &cap, file.get());
  // getline may allocate even when it fails, so the buffer is owned before the result is checked.
  std::unique_ptr<char, decltype(&::free)> owned(line, &::free);
  if (n < 0) {
    if (errno != 0 && !std::feof(file.get()))
      return std::unexpected(fmt::format("failed to read file {}: {}", path.string(), std::strerror(errno)));
    file.reset();
    return std::optional<std::string>();
  }
  std::string_view text(line, static_cast<std::size_t>(n));
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return std::optional<std::string>(shell::valid_utf8(text));
}

std::uint64_t FileHandles::add(std::shared_ptr<OpenFile> file) {
  std::lock_guard lock(mutex_);
  auto id = next_++;
  open_.emplace(id, std::move(file));
  return id;
}

std::uint64_t FileHandles::add(std::shared_ptr<LineReader> reader) {
  std::lock_guard lock(mutex_);
  auto id = next_++;
  open_.emplace(id, std::move(reader));
  return id;
}

std::shared_ptr<OpenFile> FileHandles::file(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return nullptr;
  auto* f = std::get_if<std::shared_ptr<OpenFile>>(&it->second);
  // An id that belongs to a line reader gives null, like an unknown one.
  return f ? *f : nullptr;
}

std::shared_ptr<LineReader> FileHandles::reader(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = open_.find(id);
  if (it == open_.end()) return nullptr;
  auto* r = std::get_if<std::shared_ptr<LineReader>>(&it->second);
  return r ? *r : nullptr;
}

bool FileHandles::close(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return open_.erase(id) > 0;
}

}  // namespace plugins::fs
