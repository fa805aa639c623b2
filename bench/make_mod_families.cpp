// Writes the effect-family modules and random ones into a folder:
//
//   make_mod_families FOLDER [RANDOM_COUNT [FIRST_SEED]]
//
// FOLDER/family-NAME.mod for each family, FOLDER/random-SEED.mod for each
// of RANDOM_COUNT (0) random 4-channel modules from FIRST_SEED (1) on.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mod_families.h"

namespace {

bool write(const std::string& path, const soundfiles::Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: make_mod_families FOLDER [RANDOM_COUNT [FIRST_SEED]]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    const int first = argc > 3 ? std::atoi(argv[3]) : 1;
    for (const soundfiles::Family& f : soundfiles::effect_families())
        if (!write(folder + "/family-" + f.name + ".mod", f.mod.bytes())) {
            std::fprintf(stderr, "make_mod_families: cannot write into %s\n", folder.c_str());
            return 1;
        }
    for (int s = first; s < first + count; ++s)
        if (!write(folder + "/random-" + std::to_string(s) + ".mod", soundfiles::random_module(uint32_t(s)).bytes())) {
            std::fprintf(stderr, "make_mod_families: cannot write into %s\n", folder.c_str());
            return 1;
        }
    return 0;
}
