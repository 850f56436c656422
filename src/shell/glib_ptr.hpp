// Owning pointers for what GLib, GIO and GTK hand back, each released by its
// own function, so that no file writes its own deleter for them.
#pragma once
#include <glib-object.h>

#include <memory>

namespace shell {

// Calls `Release` on the pointer unless it is null.
template <auto Release>
struct GDeleter {
  template <class T>
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

// A list whose strings are freed with it (as gtk_file_chooser_get_filenames hands it over).
inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }

template <class T>
using GObjectPtr = std::unique_ptr<T, GDeleter<g_object_unref>>;
using GCharPtr = std::unique_ptr<char, GDeleter<g_free>>;
using GErrorPtr = std::unique_ptr<GError, GDeleter<g_error_free>>;
using GVariantPtr = std::unique_ptr<GVariant, GDeleter<g_variant_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, GDeleter<g_bytes_unref>>;
using GHashTablePtr = std::unique_ptr<GHashTable, GDeleter<g_hash_table_unref>>;
using GUriPtr = std::unique_ptr<GUri, GDeleter<g_uri_unref>>;
using GMainContextPtr = std::unique_ptr<GMainContext, GDeleter<g_main_context_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GDeleter<g_main_loop_unref>>;
// A list whose items belong to someone else: only the list is freed.
using GListPtr = std::unique_ptr<GList, GDeleter<g_list_free>>;
using GStringListPtr = std::unique_ptr<GSList, GDeleter<free_string_list>>;

}  // namespace shell
