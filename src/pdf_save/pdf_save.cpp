// Saves a PDF the page made into the user's Downloads folder under a name that
// never replaces a file already there.
#include "pdf_save/pdf_save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "pdf_save/pdf_names.hpp"
#include "shell/posix_io.hpp"
#include "shell/text.hpp"
#include "shell/unique_fd.hpp"

namespace fs = std::filesystem;

namespace pdf_save {

using commands::CommandResult;

namespace {

std::string write_failure(int error_number) {
  return std::string("Failed to write PDF to Downloads folder: ") + std::strerror(error_number);
}

}  // namespace

PdfNameParts pdf_name_parts(std::string_view filename) {
  // Only the last component: the file always lands directly in Downloads.
  auto cut = filename.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.remove_prefix(2);
  if (name.empty() || name == "." || name == "..") name = kPdfFallbackName;
  PdfNameParts parts;
  parts.plain = std::string(name);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    parts.stem = std::string(name);
  } else {
    parts.stem = std::string(name.substr(0, dot));
    parts.extension = std::string(name.substr(dot + 1));
  }
  if (parts.stem.empty()) parts.stem = "velmora_analysis";
  if (parts.extension.empty()) parts.extension = "pdf";
  return parts;
}

std::expected<fs::path, std::string> save_pdf_into(const fs::path& downloads, const SavePdfArgs& args) {
  // A NUL would cut the name short on its way to the system.
  if (args.filename.find('\0') != std::string::npos) return std::unexpected(write_failure(EINVAL));
  const PdfNameParts parts = pdf_name_parts(args.filename);
  std::error_code ec;
  fs::create_directories(downloads, ec);  // a new account may have none yet
  // The name is taken by the create itself (O_EXCL), so two saves never share
  // one; only "already there" moves on to the next number.
  for (int number = 0; number <= kPdfMaxNumber; ++number) {
    fs::path candidate =
        downloads / (number == 0 ? parts.plain : parts.stem + "_" + std::to_string(number) + "." + parts.extension);
    shell::UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
      if (errno == EEXIST) continue;
      return std::unexpected(write_failure(errno));
    }
    auto written = shell::write_all(fd.get(), args.pdf_data.data(), args.pdf_data.size());
    if (!written || fd.close() != 0) {
      const int error_number = written ? errno : written.error();
      fs::remove(candidate, ec);  // no half document under a name the user will open
      return std::unexpected(write_failure(error_number));
    }
    return candidate;
  }
  return std::unexpected(std::string("Too many files with similar names in Downloads folder"));
}

CommandResult save_pdf_to_downloads(const shell::AppHandle& app, const SavePdfArgs& args) {
  auto downloads = app.path().download_dir();
  if (!downloads) return std::unexpected(std::string("Could not find Downloads directory"));
  auto saved = save_pdf_into(*downloads, args);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return shell::Json(shell::valid_utf8(saved->string()));
}

}  // namespace pdf_save
