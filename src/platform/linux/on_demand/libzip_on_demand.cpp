// libzip, loaded by the first call that needs it rather than with the program. Debian's libzip
// brings OpenSSL's libcrypto along, and loading the two cost every run of the program, most of
// which open no archive (tarn invoke get_app_version, tarn --help), more than a third of its
// start. The program links these definitions instead of libzip itself; each looks up libzip's
// own function on its first call. Including zip.h makes the compiler hold each one to libzip's
// declaration. A libzip function the program starts to use needs its definition here: without
// one the program would link libzip again, and the build stops at that
// (cmake/check_start_libraries.cmake).
#include "platform/linux/dynamic_module.h"

#include <zip.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// The program cannot go on without the library it was linked against: as the system's loader
// does when a library is missing, end with a message.
[[noreturn]] void missing(const std::string &what) {
  std::fprintf(stderr, "tarn: cannot load libzip: %s\n", what.c_str());
  std::fflush(stderr);
  std::_Exit(127);
}

const tarn::platform::DynamicModule &libzip() {
  static const tarn::platform::DynamicModule library = [] {
    std::string error;
    std::optional<tarn::platform::DynamicModule> loaded =
        tarn::platform::DynamicModule::load_system_library(TARN_LIBZIP_SONAME, error);
    if (!loaded) {
      missing(error);
    }
    return *loaded;
  }();
  return library;
}

template <typename Function> Function *find_in_libzip(const char *name) {
  void *address = libzip().find(name);
  if (address == nullptr) {
    missing(std::string(TARN_LIBZIP_SONAME) + " has no " + name);
  }
  return reinterpret_cast<Function *>(address);
}

} // namespace

// Looked up once, by the first call.
#define TARN_LIBZIP_FUNCTION(name)                                                                 \
  static decltype(&name) const real = find_in_libzip<decltype(name)>(#name)

extern "C" {

int zip_close(zip_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_close);
  return real(a0);
}

int zip_compression_method_supported(zip_int32_t a0, int a1) {
  TARN_LIBZIP_FUNCTION(zip_compression_method_supported);
  return real(a0, a1);
}

void zip_discard(zip_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_discard);
  real(a0);
}

void zip_error_fini(zip_error_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_error_fini);
  real(a0);
}

void zip_error_init(zip_error_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_error_init);
  real(a0);
}

void zip_error_set(zip_error_t *a0, int a1, int a2) {
  TARN_LIBZIP_FUNCTION(zip_error_set);
  real(a0, a1, a2);
}

const char *zip_error_strerror(zip_error_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_error_strerror);
  return real(a0);
}

zip_int64_t zip_error_to_data(const zip_error_t *a0, void *a1, zip_uint64_t a2) {
  TARN_LIBZIP_FUNCTION(zip_error_to_data);
  return real(a0, a1, a2);
}

int zip_fclose(zip_file_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_fclose);
  return real(a0);
}

zip_int64_t zip_file_add(zip_t *a0, const char *a1, zip_source_t *a2, zip_flags_t a3) {
  TARN_LIBZIP_FUNCTION(zip_file_add);
  return real(a0, a1, a2, a3);
}

int zip_file_set_dostime(zip_t *a0, zip_uint64_t a1, zip_uint16_t a2, zip_uint16_t a3,
                         zip_flags_t a4) {
  TARN_LIBZIP_FUNCTION(zip_file_set_dostime);
  return real(a0, a1, a2, a3, a4);
}

int zip_file_set_external_attributes(zip_t *a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t a3,
                                     zip_uint32_t a4) {
  TARN_LIBZIP_FUNCTION(zip_file_set_external_attributes);
  return real(a0, a1, a2, a3, a4);
}

const char *zip_file_strerror(zip_file_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_file_strerror);
  return real(a0);
}

zip_file_t *zip_fopen_index(zip_t *a0, zip_uint64_t a1, zip_flags_t a2) {
  TARN_LIBZIP_FUNCTION(zip_fopen_index);
  return real(a0, a1, a2);
}

zip_int64_t zip_fread(zip_file_t *a0, void *a1, zip_uint64_t a2) {
  TARN_LIBZIP_FUNCTION(zip_fread);
  return real(a0, a1, a2);
}

const char *zip_get_name(zip_t *a0, zip_uint64_t a1, zip_flags_t a2) {
  TARN_LIBZIP_FUNCTION(zip_get_name);
  return real(a0, a1, a2);
}

zip_int64_t zip_get_num_entries(zip_t *a0, zip_flags_t a1) {
  TARN_LIBZIP_FUNCTION(zip_get_num_entries);
  return real(a0, a1);
}

zip_int64_t zip_name_locate(zip_t *a0, const char *a1, zip_flags_t a2) {
  TARN_LIBZIP_FUNCTION(zip_name_locate);
  return real(a0, a1, a2);
}

zip_t *zip_open_from_source(zip_source_t *a0, int a1, zip_error_t *a2) {
  TARN_LIBZIP_FUNCTION(zip_open_from_source);
  return real(a0, a1, a2);
}

int zip_set_file_compression(zip_t *a0, zip_uint64_t a1, zip_int32_t a2, zip_uint32_t a3) {
  TARN_LIBZIP_FUNCTION(zip_set_file_compression);
  return real(a0, a1, a2, a3);
}

zip_source_t *zip_source_buffer(zip_t *a0, const void *a1, zip_uint64_t a2, int a3) {
  TARN_LIBZIP_FUNCTION(zip_source_buffer);
  return real(a0, a1, a2, a3);
}

void zip_source_free(zip_source_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_source_free);
  real(a0);
}

zip_source_t *zip_source_function(zip_t *a0, zip_source_callback a1, void *a2) {
  TARN_LIBZIP_FUNCTION(zip_source_function);
  return real(a0, a1, a2);
}

zip_source_t *zip_source_function_create(zip_source_callback a0, void *a1, zip_error_t *a2) {
  TARN_LIBZIP_FUNCTION(zip_source_function_create);
  return real(a0, a1, a2);
}

zip_int64_t zip_source_seek_compute_offset(zip_uint64_t a0, zip_uint64_t a1, void *a2,
                                           zip_uint64_t a3, zip_error_t *a4) {
  TARN_LIBZIP_FUNCTION(zip_source_seek_compute_offset);
  return real(a0, a1, a2, a3, a4);
}

int zip_stat_index(zip_t *a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t *a3) {
  TARN_LIBZIP_FUNCTION(zip_stat_index);
  return real(a0, a1, a2, a3);
}

void zip_stat_init(zip_stat_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_stat_init);
  real(a0);
}

const char *zip_strerror(zip_t *a0) {
  TARN_LIBZIP_FUNCTION(zip_strerror);
  return real(a0);
}

// Variadic, so it cannot be passed on: the bitmap of the commands given, up to the first
// negative one, as libzip documents it.
zip_int64_t zip_source_make_command_bitmap(zip_source_cmd_t first, ...) {
  zip_int64_t bitmap = ZIP_SOURCE_MAKE_COMMAND_BITMASK(first);
  va_list commands;
  // libzip's own declaration names an enumeration last; its values are ints, as passed.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(commands, first);
#ifdef __clang__
#pragma clang diagnostic pop
#endif
  for (int command = va_arg(commands, int); command >= 0; command = va_arg(commands, int)) {
    bitmap |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(command);
  }
  va_end(commands);
  return bitmap;
}

} // extern "C"
