// The page classifier of the access check against a second, plain reading of the rules: a page
// is the application's own when it comes from the asset origin, remote when it is an https page
// of the service's domain or of a sub-host of it, and nothing else may call a command.
// Memory: one URL text and a few copies of it per input (-rss_limit_mb=512).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/access_data.h"
#include "framework/access.h"
#include "fuzz_check.h"
#include "halvanth/build_settings.h"
#include "platform/origins.h"
#include "reference/page_origin.h"

namespace {

using hx::fuzz::check;

using hx::fuzz::Page;
using hx::fuzz::reference_page;
using hx::fw::PageScope;

void check_domain(std::string_view url, std::string_view domain) {
  const Page expected = reference_page(url, domain);
  check(hx::fw::fits_pages(PageScope::Local, url, domain) == (expected == Page::Own),
        "hx::fw::fits_pages(PageScope::Local, url, domain) == (expected == Page::Own)");
  check(hx::fw::fits_pages(PageScope::ServiceDomain, url, domain) == (expected == Page::Domain),
        "hx::fw::fits_pages(PageScope::ServiceDomain, url, domain) == (expected == Page::Domain)");
  check(hx::fw::fits_pages(PageScope::ServiceSubHosts, url, domain) == (expected == Page::SubHost),
        "hx::fw::fits_pages(PageScope::ServiceSubHosts, url, domain) == (expected == Page::SubHost)");
  // The proxy admits the same pages by their origin.
  check(hx::platform::is_allowed_page_origin(url, domain) == hx::fuzz::reference_origin(url, domain),
        "hx::platform::is_allowed_page_origin(url, domain) == hx::fuzz::reference_origin(url, "
        "domain)");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  check_domain(url, hx::settings::kServiceDomain);
  check_domain(url, "Svc.Test");

  // The build's own table: the main window's commands for its own and the service's pages,
  // the update window's for its own page only, and no command at all for any other window.
  static const hx::fw::AccessTable table(hx::config::access_control());
  const Page page = reference_page(url, hx::settings::kServiceDomain);
  check(table.admits("runner_status", "main", url) == (page != Page::Other),
        "table.admits(\"runner_status\", \"main\", url) == (page != Page::Other)");
  check(!table.admits("runner_status", "updater", url), "!table.admits(\"runner_status\", \"updater\", url)");
  check(table.admits("updater_begin", "updater", url) == (page == Page::Own),
        "table.admits(\"updater_begin\", \"updater\", url) == (page == Page::Own)");
  check(!table.admits("updater_begin", "main", url), "!table.admits(\"updater_begin\", \"main\", url)");
  check(!table.admits("runner_status", "mcp-oauth", url),
        "!table.admits(\"runner_status\", \"mcp-oauth\", url)");
  return 0;
}
