/*
 * Carries out the probe command: when TARNWELL_PROBE_FILE is set, the tag replaces that file's
 * contents; when it is unset, probe succeeds without writing anything.
 */
#include "bridge/probe.hpp"

#include "base/utf8.hpp"
#include "bridge/args.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace tw::bridge {

Result<void> probe(std::string_view tag) {
    const auto target = platform::environment_variable("TARNWELL_PROBE_FILE");
    if (!target) return {};
    return platform::replace_file(*target, tag);
}

void add_probe_command(CommandTable& table) {
    table.push_back({"probe", Runs::inline_, [](Args& args, const AppContext&) -> Result<std::string> {
                         auto tag = args.string("tag");
                         if (!tag) return std::move(tag).take_error();
                         if (auto r = probe(*tag); !r) return std::move(r).take_error();
                         // A missing or non-string tag, or a failed write, answers with the error
                         // instead of JSON null.
                         return std::string("null");
                     }});
}

}  // namespace tw::bridge
