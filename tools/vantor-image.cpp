// vantor-image: shows pictures of the image library as PNG files.
//
//   vantor-image picture N OUT.png    picture N as the library gives it
//   vantor-image greyed N OUT.png     picture N as a one-image button shows
//                                     it: the picture and its greyed form
//   vantor-image max                  the highest picture number
//
// The library reads VANTOR_IMAGES, else the client installation's Images
// folder (VANTOR_REGISTRY names the registry file).
#include "forms/QVForm.h"
#include "platform/components/ImageLibrary.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    using namespace vantor;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h" || command.empty()) {
        std::cout << "Usage: vantor-image picture N OUT.png\n"
                     "       vantor-image greyed N OUT.png\n"
                     "       vantor-image max\n";
        return command.empty() ? 2 : 0;
    }
    try {
        if (command == "max" && argc == 2) {
            std::cout << GetMaxBmpID() << "\n";
            return 0;
        }
        if ((command == "picture" || command == "greyed") && argc == 4) {
            TBitmap bitmap;
            if (!LoadBmp(bitmap, std::atoi(argv[2]))) {
                std::cerr << "vantor-image: picture " << argv[2] << " cannot be read\n";
                return 1;
            }
            if (command == "greyed")
                AddDisabledGlyph(bitmap);
            SaveBitmapToPng(bitmap, argv[3]);
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "vantor-image: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "vantor-image: unknown command; see vantor-image --help\n";
    return 2;
}
