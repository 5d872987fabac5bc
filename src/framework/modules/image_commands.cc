// The image module: pages turn PNG or JPEG bytes, a file in the file-system scope, or raw
// RGBA pixels into an image held by resource id, and read its pixels and size back. Decoding
// runs on the blocking pool so a large image never stalls the GTK loop.
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "framework/image_decode.h"
#include "framework/modules/args.h"
#include "framework/modules/fs_scope.h"
#include "framework/modules/modules.h"

namespace hx::fw::detail {
namespace {

Answer image_answer(Core& core, hx::Result<Image> image) {
  if (!image) return hx::fail(image.error());
  return core.resources.add(std::make_shared<Image>(std::move(*image)));
}

// A row that makes its image on the blocking pool and answers with it.
template <class Work>
void decode_later(const CallContext& call, Settle settle, Work work) {
  Core& core = core_of(call);
  boost::asio::post(*core.blocking,
                    [core = core.shared_from_this(), settle = std::move(settle),
                     work = std::move(work)]() mutable { settle(image_answer(*core, work(*core))); });
}

constexpr const char* kNoImage = "no image with resource id";

}  // namespace

const CommandTable& image_commands() {
  static const CommandTable table(
      {
          {.name = "new",
           .args = {{"rgba", ArgKind::Bytes}, {"width", ArgKind::Integer}, {"height", ArgKind::Integer}},
           .body = [](const CallContext& call) -> Answer {
             return image_answer(core_of(call),
                                 image_from_rgba(call.args.text("rgba"), call.args.integer("width"),
                                                 call.args.integer("height")));
           }},
          {.name = "from_bytes",
           .args = {{"bytes", ArgKind::Bytes}},
           .mode = Mode::Later,
           .later =
               [](const CallContext& call, Settle settle) {
                 decode_later(call, std::move(settle),
                              [bytes = call.args.text("bytes")](Core&) { return decode_image(bytes); });
               }},
          // Bounded by the file-system scope: this command is open to remote pages, which must not
          // read images from anywhere the user can.
          {.name = "from_path",
           .args = {{"path", ArgKind::NonEmptyText}},
           .mode = Mode::Later,
           .later =
               [](const CallContext& call, Settle settle) {
                 decode_later(call, std::move(settle),
                              [path = call.args.text("path")](Core& core) -> hx::Result<Image> {
                                auto scope = open_fs_scope(core.access.global_scope("fs"));
                                if (!scope) return hx::fail(scope.error());
                                return decode_image_file(*scope, path);
                              });
               }},
          {.name = "rgba",
           .args = {held_rid<Image>(kNoImage)},
           .body = [](const CallContext& call) -> Answer {
             return bytes_json(call.args.held<Image>("rid")->rgba);
           }},
          {.name = "size",
           .args = {held_rid<Image>(kNoImage)},
           .body = [](const CallContext& call) -> Answer {
             const auto image = call.args.held<Image>("rid");
             return nlohmann::json{{"width", image->width}, {"height", image->height}};
           }},
      },
      module_refusals());
  return table;
}

}  // namespace hx::fw::detail
