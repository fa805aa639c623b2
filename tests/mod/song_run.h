// Plays a loaded module block by block, as the block service would, and
// follows the rows it decodes: where the song ends, or where it first plays
// a row again other than by a pattern loop (a song that repeats).
#pragma once

#include <set>
#include <utility>

#include "sb.h"

namespace modtest {

struct SongRun {
    long blocks = 0;            // renderer calls made
    bool ended = false;         // the player stopped itself
    long loop_frame = -1;       // frames played before the first jump back, or -1
    long player_loop_frame = -1; // the same, by the player's own count of its returns
    long past_end_frame = -1;   // frames played before the first jump past the song, or -1
    int last_order = -1, last_row = -1; // the last row decoded
};

inline const uint8_t* row_cells(const sb_mod_file* mod, int order, int row)
{
    return mod->patternBuffer + mod->order[order] * mod->numChannels * 256 + row * mod->numChannels * 4;
}

// Whether a row holds a pattern loop's jump (E6y, y not 0).
inline bool row_loops_pattern(const sb_mod_file* mod, int order, int row)
{
    const uint8_t* cell = row_cells(mod, order, row);
    for (int c = 0; c < mod->numChannels; c++, cell += 4)
        if ((cell[1] >> 4) == 0xE && (cell[3] >> 4) == 0x6 && (cell[3] & 0x0F) != 0) return true;
    return false;
}

// Whether a row holds a position jump past the song (Bxx, xx >= songLength).
inline bool row_jumps_past_end(const sb_mod_file* mod, int order, int row)
{
    const uint8_t* cell = row_cells(mod, order, row);
    for (int c = 0; c < mod->numChannels; c++, cell += 4)
        if ((cell[1] >> 4) == 0xB && cell[3] >= mod->songLength) return true;
    return false;
}

// Renders at most block_cap blocks, and stops `after_loop_blocks` after the
// song has been found to repeat.
inline SongRun play_song(sb_mod_file* mod, int rate, bool stereo, long block_cap, long after_loop_blocks)
{
    SongRun run;
    std::set<std::pair<int, int>> seen;
    std::pair<int, int> previous{-1, -1};
    sb_sample_frequency = rate;
    sb_mod_initialize_player();
    sb_mod_play(mod);
    while (sb_mod_active && run.blocks < block_cap &&
           (run.loop_frame < 0 || run.blocks < run.loop_frame / SB_BLOCK_FRAMES + after_loop_blocks)) {
        sb_mod_position before{}, after{};
        sb_mod_get_position(&before);
        for (int i = 0; i < 4 * SB_BLOCK_FRAMES; i++) sb_mixing_buffer[i] = 128;
        if (stereo)
            sb_mod_parse_file();
        else
            sb_mod_parse_file_mono();
        sb_mod_get_position(&after);
        if (run.player_loop_frame < 0 && after.looped > 0) run.player_loop_frame = run.blocks * SB_BLOCK_FRAMES;
        bool decoded = after.tick == 1 && before.tick >= before.speed &&
                       (after.row != before.row || after.orderIndex != before.orderIndex);
        if (decoded) {
            std::pair<int, int> row{after.orderIndex, after.row - 1}; // the row playing
            // a jump, not by a pattern loop, to a row played before: the song repeats
            bool follows = row == std::pair{previous.first, previous.second + 1} ||
                           (previous.second == 63 && row == std::pair{previous.first + 1, 0});
            if (run.loop_frame < 0 && !follows && seen.count(row) &&
                !(previous.first >= 0 && row_loops_pattern(mod, previous.first, previous.second)))
                run.loop_frame = run.blocks * SB_BLOCK_FRAMES;
            if (run.past_end_frame < 0 && previous.first >= 0 &&
                row_jumps_past_end(mod, previous.first, previous.second))
                run.past_end_frame = run.blocks * SB_BLOCK_FRAMES;
            seen.insert(row);
            previous = row;
            run.last_order = row.first;
            run.last_row = row.second;
        }
        run.blocks++;
    }
    sb_mod_position end{};
    sb_mod_get_position(&end);
    run.ended = end.ended != 0;
    return run;
}

}  // namespace modtest
