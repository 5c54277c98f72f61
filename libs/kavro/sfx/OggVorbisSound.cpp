/*
 * Turns an Ogg Vorbis file into interleaved 16-bit samples and writes them to an audio line.
 * startWorker opens the input, has initStream read the three Vorbis headers, and opens a line in
 * the format they give. Each call of feed then takes at most one page from the sync state, decodes
 * its packets and reads the next chunk of input. A loop or reopen swaps the input and runs
 * initStream again without touching the line. The ready flags record which library states exist,
 * so releaseDecoder works after a set-up that stopped anywhere.
 */
#include "kavro/sfx/OggVorbisSound.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "kavro/util/Debugger.h"

namespace kavro::sfx {

using util::Debugger;

OggVorbisSound::OggVorbisSound(std::string file) : StreamSound(std::move(file), "OggVorbisSound") {}

// Runs here and not in the base destructor, where virtual calls no longer reach this class and the
// decoder members are already gone.
OggVorbisSound::~OggVorbisSound() {
    shutdown();
}

// 0.5 gives 16383.5 and so 16383; -1.0 gives -32767; 1.5 gives 49150 and is limited to 32767.
int16_t OggVorbisSound::toSample(float value) {
    double scaled = std::trunc(static_cast<double>(value) * 32767.0);
    if (!(scaled >= -32768.0)) scaled = scaled > 0 ? 32767.0 : -32768.0;  // NaN counts as the low end
    return static_cast<int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Goes from dependent to base: the block refers to the dsp state, which refers to the info.
// Clearing the flags makes a second call do nothing.
void OggVorbisSound::releaseDecoder() {
    if (blockReady) vorbis_block_clear(&block);
    if (dspReady) vorbis_dsp_clear(&dspState);
    if (infoReady) {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
    }
    if (streamReady) ogg_stream_clear(&outputState);
    if (syncReady) ogg_sync_clear(&inputState);
    blockReady = dspReady = infoReady = streamReady = syncReady = false;
}

void OggVorbisSound::closeInput() {
    if (!in) return;
    // The member is null before close runs, so a close that throws is not repeated on the same
    // stream.
    auto old = std::move(in);
    old->close();
}

void OggVorbisSound::readInput() {
    char* target = ogg_sync_buffer(&inputState, INPUT_SIZE);
    if (!target) throw std::runtime_error("Out of memory");
    // A missing input counts as -1, like an ended one; only a positive count is handed to the sync
    // state.
    bytesRead = static_cast<int32_t>(in ? in->read(target, INPUT_SIZE) : -1);
    if (bytesRead > 0) ogg_sync_wrote(&inputState, bytesRead);
}

bool OggVorbisSound::readHeaderInput() {
    try {
        readInput();
        return true;
    } catch (const std::exception& e) {
        Debugger::println(e.what(), Debugger::ERROR);
        return false;
    }
}

bool OggVorbisSound::initStream() {
    // A restart or a loop sets the decoder up afresh: the states of the previous set-up go first.
    releaseDecoder();
    ogg_sync_init(&inputState);
    syncReady = true;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    infoReady = true;
    readOffset = 0;
    if (!readHeaderInput()) return false;
    if (ogg_sync_pageout(&inputState, &page) != 1) {
        Debugger::println("Input does not appear to be an Ogg bitstream.", Debugger::ERROR);
        return false;
    }
    ogg_stream_init(&outputState, ogg_page_serialno(&page));
    streamReady = true;
    if (ogg_stream_pagein(&outputState, &page) < 0) {
        Debugger::println("Error reading first page of Ogg data.", Debugger::ERROR);
        return false;
    }
    if (ogg_stream_packetout(&outputState, &packet) != 1) {
        Debugger::println("Error reading initial header packet.", Debugger::ERROR);
        return false;
    }
    if (vorbis_synthesis_headerin(&info, &comment, &packet) < 0) {
        Debugger::println("Error reading Vorbis audio data.", Debugger::ERROR);
        return false;
    }
    // The second page supplies the comment and setup headers as two packets; libvorbis accepts the
    // three headers only in this order.
    if (ogg_sync_pageout(&inputState, &page) != 1) {
        Debugger::println("Error reading header.", Debugger::ERROR);
        return false;
    }
    ogg_stream_pagein(&outputState, &page);
    if (ogg_stream_packetout(&outputState, &packet) != 1) {
        Debugger::println("Error reading primary header.", Debugger::ERROR);
        return false;
    }
    vorbis_synthesis_headerin(&info, &comment, &packet);
    if (ogg_stream_packetout(&outputState, &packet) != 1) {
        Debugger::println("Error reading secondary header.", Debugger::ERROR);
        return false;
    }
    vorbis_synthesis_headerin(&info, &comment, &packet);
    // feed looks for a page before it reads, so this puts data ahead of its first call.
    if (!readHeaderInput()) return false;
    for (int i = 0; i < comment.comments; ++i)
        Debugger::println(std::string("Comment: ") + comment.user_comments[i], Debugger::FLOOD);
    Debugger::println(
        "Bitstream is " + std::to_string(info.channels) + " channel, " + std::to_string(info.rate) + "Hz",
        Debugger::FLOOD);
    Debugger::println(std::string("Encoded by: ") + (comment.vendor ? comment.vendor : "") + "\n",
                      Debugger::FLOOD);
    if (info.channels <= 0) return false;
    // Frames per write, so that 2 bytes × channels × frames fits outputBuffer: stereo gives 4096
    // frames and 16384 bytes, six channels 1365 frames and 16380 bytes.
    outputSize = 8192 / info.channels;
    if (vorbis_synthesis_init(&dspState, &info) != 0) return false;
    dspReady = true;
    vorbis_block_init(&dspState, &block);
    blockReady = true;
    return true;
}

void OggVorbisSound::startWorker() {
    in = openInput();
    if (!initStream()) return;  // stays STOPPED: the idle rule closes the sound
    platform::AudioFormat format;
    format.sampleRate = static_cast<int32_t>(info.rate);
    format.channels = info.channels;
    format.sampleBits = 16;
    line = std::make_unique<platform::SourceLine>();
    line->setLineListener(this);
    line->open(format);
    line->start();
    setGain();
    // Set before the event goes out, so a listener that asks finds the sound playing.
    soundState = PLAYING;
    raise(SoundEvent::SOUND_STARTED);
}

bool OggVorbisSound::reopen() {
    closeInput();
    in = openInput();
    return initStream();
}

void OggVorbisSound::feed() {
    if (!dspReady) throw std::runtime_error("Decoder not set up");
    if (ogg_sync_pageout(&inputState, &page) == 1) {
        ogg_stream_pagein(&outputState, &page);
        if (ogg_page_granulepos(&page) == 0) {
            soundState = CLOSE;
            return;
        }
        const int channels = info.channels;
        while (soundState.load() == PLAYING && ogg_stream_packetout(&outputState, &packet) == 1) {
            if (vorbis_synthesis(&block, &packet) == 0) vorbis_synthesis_blockin(&dspState, &block);
            float** pcm = nullptr;
            int available;
            while ((available = vorbis_synthesis_pcmout(&dspState, &pcm)) > 0) {
                // What exceeds one write stays in the decoder, since only n frames are marked
                // read: 2048 frames of six channels go out as 1365, then 683.
                int n = std::min(available, outputSize);
                for (int c = 0; c < channels; ++c) {
                    for (int i = 0; i < n; ++i) {
                        auto v = static_cast<uint16_t>(toSample(pcm[c][i]));
                        // Byte position of the sample, low byte first: frame 10 of channel 1 in
                        // stereo lands at 2 × (10 × 2 + 1) = 42.
                        size_t at = 2 * (static_cast<size_t>(i) * channels + c);
                        outputBuffer[at] = static_cast<uint8_t>(v & 0xFF);
                        outputBuffer[at + 1] = static_cast<uint8_t>(v >> 8);
                    }
                }
                writeLine(outputBuffer.data(), 2 * channels * n);
                vorbis_synthesis_read(&dspState, n);
            }
        }
        if (ogg_page_eos(&page)) {
            // The count is the number of passes: 3 drops to 2 and 1 with a restart each time, then
            // to 0 and ends. A count of 0 or less is never decremented and repeats without end.
            if (loops.load() > 0 && --loops == 0) {
                endPlay();
            } else {
                closeInput();
                in = openInput();
                if (!initStream()) {
                    soundState = CLOSE;
                    return;
                }
                raise(SoundEvent::SOUND_LOOPED);
            }
        }
    }
    // A failure of this read reaches the pass, which traces it.
    if (soundState.load() == PLAYING) readInput();
}

void OggVorbisSound::release() {
    releaseDecoder();
    closeInput();
}

}  // namespace kavro::sfx
