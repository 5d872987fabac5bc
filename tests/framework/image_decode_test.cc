// Decoding pages' images: PNG and JPEG made here through GdkPixbuf, read back pixel by pixel.
#include "framework/image_decode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

namespace hx::fw::detail {
namespace {

// A w x h image whose pixel (x, y) is (x*40, y*40, 100, alpha), encoded as `type`.
std::string encode(const char* type, int w, int h, bool alpha) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guint8* p = pixels + y * stride + x * channels;
      p[0] = static_cast<guint8>(x * 40);
      p[1] = static_cast<guint8>(y * 40);
      p[2] = 100;
      if (alpha) p[3] = static_cast<guint8>(50 + x);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

std::array<int, 4> pixel(const Image& image, int x, int y) {
  const auto* p = reinterpret_cast<const unsigned char*>(image.rgba.data()) + (y * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(ImageDecode, PngKeepsEveryPixelAndItsAlpha) {
  const auto image = decode_image(encode("png", 5, 3, true));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 5);
  EXPECT_EQ(image->height, 3);
  ASSERT_EQ(image->rgba.size(), 5u * 3 * 4);
  EXPECT_EQ(pixel(*image, 0, 0), (std::array<int, 4>{0, 0, 100, 50}));
  EXPECT_EQ(pixel(*image, 4, 2), (std::array<int, 4>{160, 80, 100, 54}));
}

TEST(ImageDecode, RgbImagesGetAnOpaqueAlphaAndNoRowPadding) {
  // 3 pixels of 3 bytes make rows GdkPixbuf pads to 12 bytes: the copy must drop the padding.
  const auto image = decode_image(encode("png", 3, 2, false));
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->rgba.size(), 3u * 2 * 4);
  EXPECT_EQ(pixel(*image, 2, 1), (std::array<int, 4>{80, 40, 100, 255}));
}

TEST(ImageDecode, JpegDecodesToItsSizeAndNearlyItsColours) {
  const auto image = decode_image(encode("jpeg", 16, 8, false));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->height, 8);
  const auto p = pixel(*image, 0, 0);
  EXPECT_LT(std::abs(p[2] - 100), 24);  // lossy, but the blue channel is flat
  EXPECT_EQ(p[3], 255);
}

TEST(ImageDecode, RefusesOtherFormatsAndBrokenData) {
  const std::string png = encode("png", 4, 4, true);
  struct Case {
    const char* what;
    std::string bytes;
    const char* error_start;
  };
  const Case cases[] = {
      {"empty", "", "unsupported image format"},
      {"text", "hello", "unsupported image format"},
      {"gif", "GIF89a\x01\x00\x01\x00", "unsupported image format"},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "unsupported image format"},
      {"truncated png", png.substr(0, png.size() / 2), "cannot decode image: "},
      {"png magic only", png.substr(0, 8), "cannot decode image: "},
  };
  for (const auto& c : cases) {
    const auto image = decode_image(c.bytes);
    ASSERT_FALSE(image) << c.what;
    EXPECT_TRUE(image.error().starts_with(c.error_start)) << c.what << ": " << image.error();
  }
}

TEST(ImageFromRgba, AcceptsExactlyWidthTimesHeightTimesFourBytes) {
  struct Case {
    std::size_t bytes;
    long long width, height;
    bool ok;
  };
  const Case cases[] = {
      {2 * 3 * 4, 2, 3, true}, {2 * 3 * 4 - 1, 2, 3, false}, {2 * 3 * 4 + 4, 2, 3, false},
      {0, 0, 0, false},        {4, 1, -1, false},            {4, -1, -1, false},
      {4, 1LL << 40, 1, false},
  };
  for (const auto& c : cases) {
    const auto image = image_from_rgba(std::string(c.bytes, '\x7f'), c.width, c.height);
    EXPECT_EQ(static_cast<bool>(image), c.ok) << c.bytes << " " << c.width << "x" << c.height;
  }
  const auto image = image_from_rgba(std::string(8, '\x01'), 2, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->rgba, std::string(8, '\x01'));
  EXPECT_EQ(image_from_rgba("abc", 1, 1).error(), "image data of 3 bytes does not match 1x1 RGBA pixels");
}

}  // namespace
}  // namespace hx::fw::detail
