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

void answer_image(Core& core, const Reply& reply, hx::Result<Image> image) {
  if (!image) {
    reply.reject(image.error());
    return;
  }
  reply.resolve(core.resources.add(std::make_shared<Image>(std::move(*image))));
}

// The image behind the call's "rid", or nullptr after rejecting the call.
std::shared_ptr<Image> image_arg(Core& core, const Call& call, const Reply& reply) {
  return held_arg<Image>(core, call, reply, "no image with resource id");
}

// Runs `work` on the blocking pool and answers with the image it makes.
template <class Work>
void decode_later(Core& core, const Reply& reply, Work work) {
  boost::asio::post(*core.blocking, [core = core.shared_from_this(), reply, work = std::move(work)]() mutable {
    answer_image(*core, reply, work(*core));
  });
}

}  // namespace

bool handle_image(Core& core, WindowEntry&, std::string_view command, const Call& call,
                  const Reply& reply) {
  if (command == "new") {
    auto rgba = bytes_arg(call, "rgba", reply);
    if (!rgba) return true;
    auto width = int_arg(call, "width", reply);
    if (!width) return true;
    auto height = int_arg(call, "height", reply);
    if (!height) return true;
    answer_image(core, reply, image_from_rgba(std::move(*rgba), *width, *height));
  } else if (command == "from_bytes") {
    auto bytes = bytes_arg(call, "bytes", reply);
    if (!bytes) return true;
    decode_later(core, reply, [bytes = std::move(*bytes)](Core&) { return decode_image(bytes); });
  } else if (command == "from_path") {
    auto path = text_arg(call, "path", reply);
    if (!path) return true;
    // Bounded by the file-system scope: this command is open to remote pages, which must not
    // read images from anywhere the user can.
    decode_later(core, reply, [path = std::move(*path)](Core& core) -> hx::Result<Image> {
      auto scope = open_fs_scope(core.access.global_scope("fs"));
      if (!scope) return hx::fail(scope.error());
      return decode_image_file(*scope, path);
    });
  } else if (command == "rgba") {
    if (auto image = image_arg(core, call, reply)) reply.resolve(bytes_json(image->rgba));
  } else if (command == "size") {
    if (auto image = image_arg(core, call, reply)) {
      reply.resolve({{"width", image->width}, {"height", image->height}});
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace hx::fw::detail
