// Decoding pages' images: PNG and JPEG made here through GdkPixbuf, read back pixel by pixel;
// files read through the file-system scope.
#include "framework/image_decode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/modules/fs_scope.h"
#include "peer/peer.h"

namespace hx::fw::detail {
namespace {

// A w x h image whose pixel (x, y) is (x*40, y*40, 100, alpha), encoded as `type`.
std::string encode(const char* type, int w, int h, bool alpha) {
  // The pixbuf's own row stride and channel count place each pixel, because GdkPixbuf may pad
  // rows. Red wraps once x*40 passes 255, so in a 16-wide image the column at x=7 gets 280 mod 256
  // = 24.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Row y begins at y*stride bytes, not y*w*channels; for a 3-wide RGB image that is 12 rather
      // than 9.
      guint8* p = pixels + y * stride + x * channels;
      p[0] = static_cast<guint8>(x * 40);
      p[1] = static_cast<guint8>(y * 40);
      p[2] = 100;
      // The alpha channel is 50 + x, so column 0 holds 50 and column 4 holds 54.
      if (alpha) p[3] = static_cast<guint8>(50 + x);
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  // GdkPixbuf allocates the encoded buffer; it is copied into a string and then freed with g_free,
  // and the pixbuf reference is dropped.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

// The decoded image must be tightly packed: pixel (x, y) begins at byte (y*width + x)*4. Bytes are
// read as unsigned so that 160 stays 160 and does not turn negative.
std::array<int, 4> pixel(const Image& image, int x, int y) {
  const auto* p = reinterpret_cast<const unsigned char*>(image.rgba.data()) + (y * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A 5x3 image with alpha gives 60 bytes. Pixel (4, 2) traces to (4*40, 2*40, 100, 50+4) = (160,
// 80, 100, 54).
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
  // Pixel (2, 1) is (80, 40, 100) in the source, and alpha 255 is added because the source has
  // none; the RGBA buffer is 24 bytes with no padding.
  EXPECT_EQ(pixel(*image, 2, 1), (std::array<int, 4>{80, 40, 100, 255}));
}

// JPEG is lossy, so only the size, the nearness of the flat blue channel and an opaque alpha are
// checked.
TEST(ImageDecode, JpegDecodesToItsSizeAndNearlyItsColours) {
  const auto image = decode_image(encode("jpeg", 16, 8, false));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 16);
  EXPECT_EQ(image->height, 8);
  const auto p = pixel(*image, 0, 0);
  EXPECT_LT(std::abs(p[2] - 100), 24);  // lossy, but the blue channel is flat
  EXPECT_EQ(p[3], 255);
}

// Input not recognised as PNG or JPEG gets "unsupported image format". Data that starts as a PNG
// but cannot be decoded gets "cannot decode image: " plus a detail, which is why only the start of
// the error is compared.
TEST(ImageDecode, RefusesOtherFormatsAndBrokenData) {
  const std::string png = encode("png", 4, 4, true);
  struct Case {
    const char* what;
    std::string bytes;
    const char* error_start;
  };
  // "png magic only" keeps the 8-byte PNG signature, enough to be taken as PNG but not to decode.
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

// The byte count must equal width*height*4 exactly. Zero, negative and vast dimensions are refused
// too: a width of 2^40 would ask for about 4 TiB against the 4 bytes given.
TEST(ImageFromRgba, AcceptsExactlyWidthTimesHeightTimesFourBytes) {
  struct Case {
    std::size_t bytes;
    long long width, height;
    bool ok;
  };
  const Case cases[] = {
      {2 * 3 * 4, 2, 3, true}, {2 * 3 * 4 - 1, 2, 3, false}, {2 * 3 * 4 + 4, 2, 3, false}, {0, 0, 0, false},
      {4, 1, -1, false},       {4, -1, -1, false},           {4, 1LL << 40, 1, false},
  };
  for (const auto& c : cases) {
    const auto image = image_from_rgba(std::string(c.bytes, '\x7f'), c.width, c.height);
    EXPECT_EQ(static_cast<bool>(image), c.ok) << c.bytes << " " << c.width << "x" << c.height;
  }
  // On success the dimensions are kept and the bytes come back unchanged.
  const auto image = image_from_rgba(std::string(8, '\x01'), 2, 1);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->rgba, std::string(8, '\x01'));
  // The error names the byte count and the dimensions: 3 bytes, where a 1x1 image needs 4.
  EXPECT_EQ(image_from_rgba("abc", 1, 1).error(), "image data of 3 bytes does not match 1x1 RGBA pixels");
}

// image|from_path reads through the file-system scope on a real Downloads folder: images inside
// decode, everything that leads out is refused by name before it is opened.
class ImageFromPath : public ::testing::Test {
 protected:
  // Inside Downloads sit a 3x2 PNG in pics and a text file. Outside sit 7x7 PNGs, so a wrong file
  // would also show a wrong size. One symlink leads out of the folder and one leads back in.
  void SetUp() override {
    ASSERT_FALSE(temp.path().empty());
    top = temp.path();
    root = top / "Downloads";
    std::filesystem::create_directories(root / "pics");
    // Downloads2 starts with the same characters as Downloads, so refusing it shows the check is
    // made by folder and not by text prefix.
    std::filesystem::create_directories(top / "Downloads2");
    put(root / "pics" / "in.png", encode("png", 3, 2, true));
    put(root / "note.txt", "not an image");
    put(top / "out.png", encode("png", 7, 7, true));
    put(top / "Downloads2" / "sib.png", encode("png", 7, 7, true));
    // Relative symlink targets resolve from the link's own folder: "../out.png" from Downloads is
    // top/out.png.
    std::filesystem::create_symlink("../out.png", root / "link_out.png");
    std::filesystem::create_symlink("pics/in.png", root / "link_in.png");
  }

  static void put(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The path is not normalised, so "../out.png" stays literal and reappears unchanged in the
  // expected error.
  std::string in(const std::string& rest) const { return (root / rest).string(); }

  hx::test::TempDir temp;
  std::filesystem::path top, root;
};

// Paths whose dot segments or symlinks resolve inside Downloads decode. Those that resolve outside
// are refused with "forbidden path: " followed by the path exactly as it was given.
TEST_F(ImageFromPath, DecodesInsideTheDownloadsScopeOnly) {
  Scope granted;
  granted.allow = {R"({"path":"$DOWNLOAD"})", R"({"path":"$DOWNLOAD/**"})"};
  auto scope = open_fs_scope(granted, root);
  ASSERT_TRUE(scope) << scope.error();
  struct Case {
    std::string path;
    std::string error;  // empty: decodes to a 3x2 image
  };
  const std::vector<Case> cases = {
      {in("pics/in.png"), ""},
      {in("pics/../pics/in.png"), ""},
      {in("link_in.png"), ""},
      {in("link_out.png"), "forbidden path: " + in("link_out.png")},
      {in("../out.png"), "forbidden path: " + in("../out.png")},
      {(top / "out.png").string(), "forbidden path: " + (top / "out.png").string()},
      {(top / "Downloads2" / "sib.png").string(),
       "forbidden path: " + (top / "Downloads2" / "sib.png").string()},
      {"/etc/passwd", "forbidden path: /etc/passwd"},
      {in("note.txt"), "unsupported image format: only PNG and JPEG are read"},
  };
  for (const auto& c : cases) {
    const auto image = decode_image_file(*scope, c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(image) << c.path << ": " << image.error();
      EXPECT_EQ(image->width, 3) << c.path;
      EXPECT_EQ(image->height, 2) << c.path;
    } else {
      ASSERT_FALSE(image) << c.path;
      EXPECT_EQ(image.error(), c.error) << c.path;
    }
  }
  // A missing file inside is reported, not refused.
  const auto missing = decode_image_file(*scope, in("none.png"));
  ASSERT_FALSE(missing);
  // The error must name the file but must not be a refusal, since the path lies inside the scope.
  EXPECT_NE(missing.error().find("none.png"), std::string::npos) << missing.error();
  EXPECT_EQ(missing.error().find("forbidden path"), std::string::npos) << missing.error();
}

// Only the two entries together, both written as path objects, open the folder. Either entry
// alone, a broader $HOME grant beside one of them, bare strings, or no grant at all are each
// refused with the same message.
TEST_F(ImageFromPath, OnlyTheFullDownloadsGrantOpensTheFolder) {
  struct Case {
    std::vector<std::string> allow;
    bool opens;
  };
  const std::vector<Case> cases = {
      {{R"({"path":"$DOWNLOAD"})", R"({"path":"$DOWNLOAD/**"})"}, true},
      {{R"({"path":"$DOWNLOAD/**"})"}, false},
      {{R"({"path":"$DOWNLOAD"})"}, false},
      {{R"({"path":"$HOME/**"})", R"({"path":"$DOWNLOAD"})"}, false},
      {{R"("$DOWNLOAD")", R"("$DOWNLOAD/**")"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    Scope scope;
    scope.allow = c.allow;
    const auto opened = open_fs_scope(scope, root);
    EXPECT_EQ(opened.has_value(), c.opens) << testing::PrintToString(c.allow);
    if (!opened) {
      EXPECT_EQ(opened.error(), "no folder is open to pages");
    }
  }
  Scope granted;
  granted.allow = {R"({"path":"$DOWNLOAD"})", R"({"path":"$DOWNLOAD/**"})"};
  // With no Downloads folder given, even the full grant opens nothing.
  const auto without = open_fs_scope(granted, std::nullopt);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "no folder is open to pages");
}

}  // namespace
}  // namespace hx::fw::detail
