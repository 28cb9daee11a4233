// DOS has no users: a run has every right there is, and no one else can have steered
// it, so nothing is refused.
#include "config/root_checks.h"

namespace veldrix::config {

std::optional<std::string> door_refusal_as_root(std::string_view) { return std::nullopt; }

std::optional<std::string> steering_refusal_as_root(dosfs::PathResolver&, const RunSettings&, bool,
                                                    std::string_view) {
  return std::nullopt;
}

std::optional<std::string> base_refusal_as_root(const msgbase::MessageBase&, std::string_view) {
  return std::nullopt;
}

}  // namespace veldrix::config
