// Files the page holds open between calls: handles from `open` and `create`
// (written with `write`) and line readers from `read_text_file_lines`. Each has
// a numeric id the page passes back; the table lives in the state registry.
#pragma once
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "plugins/fs/fs_ops.hpp"

namespace plugins::fs {

struct OpenFile {
  std::mutex mutex;  // one write at a time on a handle
  UniqueFd fd;
  std::filesystem::path path;
};

struct LineReader {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::mutex mutex;
  std::unique_ptr<std::FILE, Closer> file;
  std::filesystem::path path;
  // The next line, without its "\n" (or "\r\n"); nothing at the end of the file.
  std::expected<std::optional<std::string>, std::string> next();
};

class FileHandles {
 public:
  std::uint64_t add(std::shared_ptr<OpenFile> file);
  std::uint64_t add(std::shared_ptr<LineReader> reader);
  std::shared_ptr<OpenFile> file(std::uint64_t id) const;
  std::shared_ptr<LineReader> reader(std::uint64_t id) const;
  // Closes the handle once its last call has finished. False for an unknown id.
  bool close(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::variant<std::shared_ptr<OpenFile>, std::shared_ptr<LineReader>>> open_;
};

}  // namespace plugins::fs
