/* MOD player: the pattern row decoder.  At each row it reads the cells into
 * the channels (sample, note, effect) and runs the effects' row-time part;
 * the song's flow (jumps, breaks, loops, delays, speed and tempo) is the
 * flow unit's. */
#include "mod_internal.h"

/* Extended effects Exy, at row time. */
IRQ_CODE void sbi_rowExtended(sb_mod_channel *c, int32_t hi, int32_t lo)
{
    switch (hi) {
    case 0x1: c->period -= lo; sbi_setStep(c); break;
    case 0x2: c->period += lo; sbi_setStep(c); break;
    case 0x3: c->glissando = lo; break;
    case 0x4: c->vibratoWave = lo; break;
    case 0x5: /* a signed nibble, as the loader stores fine-tunes */
        sbi_control.currentMod->instrument[c->instrumentIndex].fineTune = (int8_t)(lo < 8 ? lo : lo - 16);
        break;
    case 0x6: /* the song's flow */
    case 0xE: sbi_flowCell(&sbi_flow, sbi_control.rules, sbi_control.currentMod, (int32_t)(c - sbi_channels.ci), 0xE, c->param); break;
    case 0x7: c->tremoloWave = lo; break;
    case 0x9: c->effect = SB_MOD_RETRIGGER; c->count = lo; break;
    case 0xA: c->volume = c->volume + lo > MAX_VOLUME ? MAX_VOLUME : c->volume + lo; break;
    case 0xB: c->volume = c->volume - lo < 0 ? 0 : c->volume - lo; break;
    case 0xC: c->effect = SB_MOD_NOTE_CUT; c->count = lo; break;
    case 0xD: c->delay = lo; break;
    default: break; /* E0y, E8y, EFy: nothing */
    }
}

/* Row-time part of effect e; n is the cell's note code. */
IRQ_CODE void sbi_rowEffect(sb_mod_channel *c, int32_t e, int32_t n)
{
    int32_t hi = c->param >> 4;
    int32_t lo = c->param & 0x0F;

    switch (e) {
    case 0x0:
        if (c->effect == SB_MOD_NO_EFFECT && c->param != 0) {
            c->effect = SB_MOD_ARPEGGIO;
            c->count = 1;
        }
        break;
    case 0x1: c->effect = SB_MOD_PORTA_UP; break;
    case 0x2: c->effect = SB_MOD_PORTA_DOWN; break;
    case 0x3:
        c->effect = SB_MOD_PORTA_TO_NOTE;
        if (c->param != 0)
            c->portaSpeed = c->param;
        if (n != NO_NOTE)
            c->portaTarget = sbi_periodAt(n + sbi_fineTuneOf(c));
        break;
    case 0x4:
        c->effect = SB_MOD_VIBRATO;
        if (c->param != 0) {
            c->vibratoSpeed = hi;
            c->vibratoDepth = lo;
        }
        break;
    case 0x5: c->effect = SB_MOD_PORTA_VOLUME_SLIDE; break;
    case 0x6: c->effect = SB_MOD_VIBRATO_VOLUME_SLIDE; break;
    case 0x7:
        c->effect = SB_MOD_TREMOLO;
        if (c->param != 0) {
            c->tremoloSpeed = hi;
            c->tremoloDepth = lo;
        }
        break;
    case 0x9:
        c->position = c->param * 256 < c->end ? (uint32_t)c->param << 24 : 0;
        break;
    case 0xA: c->effect = SB_MOD_VOLUME_SLIDE; break;
    case 0xC: c->volume = c->param > MAX_VOLUME ? MAX_VOLUME : c->param; break;
    case 0xE: sbi_rowExtended(c, hi, lo); break;
    case 0xB: /* the song's flow */
    case 0xD:
    case 0xF: sbi_flowCell(&sbi_flow, sbi_control.rules, sbi_control.currentMod, (int32_t)(c - sbi_channels.ci), e, c->param); break;
    default: break; /* 8xx: nothing */
    }
}

/* One cell in the library's rules: a sample number restarts the sample, a
 * note changes the pitch of what plays. */
IRQ_CODE void sbi_libraryCell(sb_mod_channel *c, int32_t s, int32_t e, int32_t n)
{
    const sb_mod_instrument *in;

    if (s != 0 && e != 3 && e != 5) {
        c->effect = SB_MOD_NO_EFFECT;
        c->instrumentIndex = s - 1;
        in = &sbi_control.currentMod->instrument[c->instrumentIndex];
        c->sampleData = in->sample;
        c->end = in->length;
        c->volume = in->volume;
        c->position = 0;
    }
    if (n != NO_NOTE && e != 3 && e != 5) {
        c->effect = SB_MOD_NO_EFFECT;
        c->noteCode = n;
        c->period = sbi_periodAt(n + sbi_fineTuneOf(c));
        sbi_setStep(c);
        c->vibratoPos = 0;
        c->vibratoNeg = 0;
        c->tremoloPos = 0;
        c->tremoloNeg = 0;
    }
    sbi_rowEffect(c, e, n);
}

/* At a row tick: the next row of the song, decoded into the channels. */
IRQ_CODE void sbi_parseRow(void)
{
    int32_t ch, s, e, n;
    sb_mod_channel *c;
    const uint8_t *cell;

    sbi_flowNextRow(&sbi_flow, sbi_control.currentMod);
    cell = sbi_flowRowCells(&sbi_flow, sbi_control.currentMod);
    for (ch = 0; ch < sbi_control.currentMod->numChannels; ch++, cell += 4) {
        c = &sbi_channels.ci[ch];
        s = cell[0];
        e = cell[1] >> 4;
        n = ((cell[1] & 0x0F) << 8) | cell[2];
        c->param = cell[3];
        sbi_control.rules->cell(c, s, e, n);
    }
    sbi_flowRowDone(&sbi_flow, sbi_control.rules, sbi_control.currentMod);
}
