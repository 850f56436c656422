// The page's file-system plugin ("fs"). Every path is checked against the
// command's scope and the global "fs" scope (deny before allow, links and ".."
// resolved) before anything is read or written; a refused path fails with
// "forbidden path: <path>".
//
// Paths are absolute, or relative to a base folder named in the options
// (`baseDir`: "AppData", "AppLocalData", "AppConfig", "AppCache", "AppLog",
// "Download", "Resource", "Home", "Temp"). Arguments and answers (the page
// wrapper is web/src/lib/host/fs.ts):
//   copy_file  {fromPath, toPath, options?: {fromPathBaseDir?, toPathBaseDir?}}   -> null
//   create     {path, options?: {baseDir?}}                   -> rid of a write handle (file emptied)
//   exists     {path, options?: {baseDir?}}                   -> boolean
//   mkdir      {path, options?: {baseDir?, recursive?, mode?}} -> null
//   open       {path, options?: {baseDir?, read?, write?, append?, truncate?, create?,
//               createNew?, mode?}}                           -> rid (read only when no flag is set)
//   read_dir   {path, options?: {baseDir?}}                   -> [{name, isDirectory, isFile, isSymlink}]
//   read_file  {path, options?: {baseDir?}}                   -> the bytes, raw (never a JSON array)
//   read_text_file {path, options?: {baseDir?}}               -> text
//   read_text_file_lines {path, options?: {baseDir?}}         -> rid of a line reader
//   read_text_file_lines_next {rid}                           -> the next line, or null at the end
//                                                                (the reader is then closed)
//   remove     {path, options?: {baseDir?, recursive?}}       -> null
//   rename     {oldPath, newPath, options?: {oldPathBaseDir?, newPathBaseDir?}} -> null
//   stat       {path, options?: {baseDir?}}                   -> the fields of fs_ops.hpp stat_path
//   write      raw bytes, args {rid}                          -> number of bytes written
//   write_file raw bytes, args {path, options?: {baseDir?, append?, create?, createNew?, mode?}} -> null
//   write_text_file {path, data, options?} (or raw UTF-8 bytes with args {path, options?}) -> null
// write_file and write_text_file create the file unless `create` is false.
#pragma once
#include <cstdint>

#include "shell/app.hpp"
#include "shell/plugin.hpp"

namespace plugins {

// Registered under "fs".
shell::Plugin fs_plugin();

// Closes a handle from `open`, `create` or `read_text_file_lines` (for the core
// resources `close` command). False when the id names no open handle.
bool close_fs_handle(const shell::AppHandle& app, std::uint64_t rid);

}  // namespace plugins
