// vantor-image: shows pictures of the image library as PNG files.
//
//   vantor-image picture N OUT.png    picture N as the library gives it
//   vantor-image greyed N OUT.png     picture N as a one-image button shows
//                                     it: the picture and its greyed form
//   vantor-image max                  the highest picture number
//
// The library reads VANTOR_IMAGES, else the client installation's Images
// folder (the registry file VANTOR_REGISTRY, or --registry, names it).
#include "CommandLine.h"
#include "forms/QVForm.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/components/ImageLibrary.h"
#include "support/VantorINI.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>

#ifndef VANTOR_VERSION
#define VANTOR_VERSION "0.0.0"
#endif

namespace {

using namespace vantor;

// Where the image library looks for pictures, in words, for a message.
std::string WhereThePicturesAre() {
    if (const char* folder = std::getenv("VANTOR_IMAGES"); folder && *folder)
        return std::string("the folder ") + folder + " (VANTOR_IMAGES)";
    const char* registry = std::getenv("VANTOR_REGISTRY");
    const std::string file = registry && *registry ? registry : "/etc/vantor/registry.reg";
    if (auto key = OpenRegistryKey(kHKeyLocalMachine, kVantorRegistryKey)) {
        const std::string client = key->ReadString("ClientPath");
        if (!client.empty())
            return "the folder " + IncludeTrailingPathDelimiter(client) +
                   "Images/ (ClientPath in the registry file " + file + ")";
    }
    return "no folder: VANTOR_IMAGES is not set and the registry file " + file +
           " names no ClientPath (give --images FOLDER or --registry FILE)";
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app("Writes pictures of the image library (numbered BMP strips of the glyph buttons) "
                 "as PNG files to look at.",
                 "vantor-image");
    app.set_version_flag("--version", std::string("vantor-image ") + VANTOR_VERSION);
    app.require_subcommand(1, 1);
    // --registry and --images may come before or after the command.
    app.fallthrough();
    const char* const statuses =
        "Exit status: 0 done; 2 usage error; 3 the PNG file cannot be written (message on "
        "standard error); 4 no whole picture N where the pictures are.";
    app.footer(statuses);
    bool json = false;
    std::string registry, images, out;
    std::int32_t number = 0;
    app.add_option("--registry", registry,
                   "registry file naming the client installation (sets VANTOR_REGISTRY)");
    app.add_option("--images", images, "folder of the pictures (sets VANTOR_IMAGES)");
    CLI::App* picture =
        app.add_subcommand("picture", "Write picture N as the image library gives it.");
    CLI::App* greyed = app.add_subcommand(
        "greyed", "Write picture N as a one-image button shows it: the picture and its greyed "
                  "form beside it.");
    for (CLI::App* command : {picture, greyed}) {
        command->add_option("N", number, "picture number")
            ->required()
            ->check(WholeNumber(1, std::numeric_limits<std::int32_t>::max()));
        command->add_option("OUT", out, "PNG file to write")->required();
    }
    CLI::App* max = app.add_subcommand("max", "Print the highest picture number (0: none).");
    for (CLI::App* command : {picture, greyed, max}) {
        command->add_flag("--json", json, "print one JSON object instead of text");
        command->footer(statuses);
    }
    if (const std::optional<int> status = ParseCommandLine(app, argc, argv))
        return *status;
    if (!registry.empty())
        ::setenv("VANTOR_REGISTRY", registry.c_str(), 1);
    if (!images.empty())
        ::setenv("VANTOR_IMAGES", images.c_str(), 1);
    try {
        if (max->parsed()) {
            if (json)
                std::cout << "{\"max\":" << GetMaxBmpID() << "}\n";
            else
                std::cout << GetMaxBmpID() << "\n";
            return 0;
        }
        TBitmap bitmap;
        if (!LoadBmp(bitmap, number)) {
            const std::string why = "picture " + std::to_string(number) +
                                    " cannot be read: no whole picture " + std::to_string(number) +
                                    ".bmp in " + WhereThePicturesAre();
            if (json)
                std::cout << FailureJson("refused", why) << "\n";
            std::cerr << "vantor-image: " << why << "\n";
            return exit_status::kRefused;
        }
        if (greyed->parsed())
            AddDisabledGlyph(bitmap);
        SaveBitmapToPng(bitmap, out);
        if (json)
            std::cout << nlohmann::ordered_json{{"picture", number},
                                                {"file", out},
                                                {"width", bitmap.Width()},
                                                {"height", bitmap.Height()}}
                             .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
        return 0;
    } catch (const std::exception& e) {
        if (json)
            std::cout << FailureJson("failed", e.what()) << "\n";
        std::cerr << "vantor-image: " << e.what() << "\n";
        return exit_status::kFailed;
    }
}
