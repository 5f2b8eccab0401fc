#include "output_folder_rules.h"

#include <fstream>
#include <system_error>

#include "output_folder.h"
#include "scenario.h"

namespace bench::output_rules {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void refuse(const fs::path& out, const std::string& why) { throw InputError("--out " + quoted(out) + ": " + why); }

std::string stamp_of(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(folder / OutputFolder::stamp_name, error))) return "";
    std::ifstream in(folder / OutputFolder::stamp_name);
    std::string line;
    std::getline(in, line);
    return line;
}

void write_stamp(const fs::path& folder, const std::string& text) {
    std::ofstream out(folder / OutputFolder::stamp_name, std::ios::trunc);
    out << text << "\n";
    if (!out.flush()) throw std::runtime_error(quoted(folder) + ": cannot write " + OutputFolder::stamp_name);
}

void check_name(const fs::path& out) {
    const std::string name = out.filename().string();
    if (name.empty() || name == "." || name == "..")
        refuse(out, "give the output folder by its own name, without a trailing '/', '.' or '..'");
}

void check_replaceable(const fs::path& out) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(out, error);
    if (status.type() == fs::file_type::not_found) return;
    if (error) refuse(out, "cannot look at it: " + error.message());
    if (fs::is_symlink(status)) refuse(out, "is a symbolic link; nothing was changed");
    if (!fs::is_directory(status)) refuse(out, "is not a folder; nothing was changed");
    if (stamp_of(out) != finished_mark)
        refuse(out, std::string("is a folder the bench did not write (it holds no ") + OutputFolder::stamp_name +
                        "); nothing was changed: choose another --out or remove it yourself");
}

}  // namespace bench::output_rules
