// A small program of the ordinary kind, run by the settings test with one
// machine setting changed: it installs the driver in real time, plays a
// short sample and a module (with one round of the information display when
// the library has one), uninstalls and exits 0.  A bad setting must stop it
// with a message naming the variable and a nonzero status.
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform.h"
#include "sb.h"
#include "sim.h"
#include "sound_files.h"

extern "C" void sb_mod_show_info(void) __attribute__((weak));

namespace {

// In TMPDIR, which the test points at a folder it removes: a bad setting
// ends this program before it removes its files itself.
std::string write_temp(const soundfiles::Bytes& bytes, const char* suffix)
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/sb_settings_child_" +
                       std::to_string(getpid()) + suffix;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

}  // namespace

int main()
{
    std::string wav = write_temp(soundfiles::Wav{}.bytes(), ".wav");
    std::string mod = write_temp(soundfiles::busy_mod().bytes(), ".mod");
    sb_sample* sample = sb_load_sample(wav.c_str(), SB_FORMAT_WAV);
    sb_mod_file* music = sb_load_mod_file(mod.c_str());
    unlink(wav.c_str());
    unlink(mod.c_str());
    if (!sample || !music) {
        fprintf(stderr, "settings_child: %s %s\n", sb_digi_error, sb_mod_error);
        return 1;
    }
    if (sb_install_driver(11025) != 0) {
        fprintf(stderr, "settings_child: SB error %s\n", sb_driver_error);
        return 1;
    }
    sb_mix_sample(sample);
    sb_mod_play(music);
    // the block interrupt's signal cuts sleeps short: sleep to a deadline
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += 100 * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000;
    until.tv_nsec %= 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    if (sb_mod_show_info) {
        sbsim::push_key(' ');
        sb_mod_show_info();
        getch();
    }
    sb_uninstall_driver();
    sb_free_mod_file(music);
    sb_free_sample(sample);
    return 0;
}
