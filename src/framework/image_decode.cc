/*
 * Turns image data handed over by pages into the tight RGBA Image. Encoded bytes are matched by
 * their leading signature and fed to a GdkPixbuf loader of that one format, then copied out row by
 * row. Files go through the scope's reader first, and raw pixels are only checked against their
 * stated size. Each failure returns an hx::fail message, never a partial image.
 */
#include "framework/image_decode.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <limits>
#include <memory>

namespace hx::fw::detail {
namespace {

constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kJpegMagic = "\xff\xd8\xff";
constexpr int kChannels = 4;

// Gives the GdkPixbuf loader type for the bytes' signature, or nullptr. The loader is then created
// for that type only, so GdkPixbuf never picks a format itself.
const char* format_of(std::string_view bytes) {
  if (bytes.starts_with(kPngMagic)) return "png";
  if (bytes.starts_with(kJpegMagic)) return "jpeg";
  return nullptr;
}

// Deleter that lets a unique_ptr drop the loader's reference on every return path below.
struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Copies the pixbuf's rows into tight RGBA, adding an opaque alpha to RGB images.
Image to_rgba(GdkPixbuf* pixbuf) {
  Image image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Computed in size_t so the product cannot overflow int. A 3x2 image, for example, needs 24
  // bytes.
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * kChannels);
  auto* out = reinterpret_cast<guint8*>(image.rgba.data());
  for (int y = 0; y < image.height; ++y) {
    // Rows are stepped by the pixbuf's rowstride, which may exceed width * channels because of
    // padding. The output rows have no padding.
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < image.width; ++x, out += kChannels) {
      const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      // An RGB pixbuf has three channels, so p[3] would be the next pixel's red; an opaque 255 is
      // written instead.
      out[3] = alpha ? p[3] : 255;
    }
  }
  return image;
}

}  // namespace

hx::Result<Image> decode_image(std::string_view bytes) {
  const char* format = format_of(bytes);
  if (format == nullptr) return hx::fail("unsupported image format: only PNG and JPEG are read");
  GError* error = nullptr;
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new_with_type(format, &error));
  if (!loader) {
    // When the loader set no GError, the format name alone stands as the message.
    std::string message = error != nullptr ? error->message : format;
    g_clear_error(&error);
    return hx::fail(fmt::format("cannot decode image: {}", message));
  }
  // If the write fails, its GError is the one reported. The close below then gets no error slot,
  // because a GError that is already set must not receive a second one.
  const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                               bytes.size(), &error) != FALSE;
  // Closing always: a loader left open warns when it is finalised.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) != FALSE;
  // The pixbuf is borrowed from the loader. to_rgba copies its pixels before the loader is
  // released on return.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || pixbuf == nullptr) {
    std::string message = error != nullptr ? error->message : "no image in the data";
    g_clear_error(&error);
    return hx::fail(fmt::format("cannot decode image: {}", message));
  }
  return to_rgba(pixbuf);
}

hx::Result<Image> decode_image_file(const hx::platform::ScopedDir& scope, const std::string& path) {
  auto bytes = scope.read_file(path);
  if (!bytes) return hx::fail(bytes.error());
  return decode_image(*bytes);
}

hx::Result<Image> image_from_rgba(std::string rgba, long long width, long long height) {
  // Each side is capped so that width * 4, the row length, fits in an int. With both sides at most
  // this cap, the unsigned 64-bit product cannot overflow. Example: 2x3 needs exactly 24 bytes.
  constexpr long long kMaxSide = std::numeric_limits<int>::max() / kChannels;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) * kChannels !=
          rgba.size()) {
    return hx::fail(
        fmt::format("image data of {} bytes does not match {}x{} RGBA pixels", rgba.size(), width, height));
  }
  return Image{static_cast<int>(width), static_cast<int>(height), std::move(rgba)};
}

}  // namespace hx::fw::detail
