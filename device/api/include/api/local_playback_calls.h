#pragma once
// Local playback: a ".kxv" recording's frames delivered to a callback by the player's own
// thread, paced by their time stamps. No device session is needed. The player handle is a
// handle box: after local_playback_close it stays safe to pass (calls then return -1).
#include <cstdint>

#include "api/records.h"
#include "api/result_codes.h"

extern "C" {

// Playback modes: frames pulled by the caller, or pushed by the player's thread (the app's).
enum { LOCAL_PLAYBACK_PULL = 1, LOCAL_PLAYBACK_PUSH = 2 };

// Opens the recording named by io->file_name and fills io's ver, subver, time_cost, video and
// audio fields, device_name and device_sn from it. 0 and a player; 0x1000003 for a null
// argument, a name without terminator, or a player that could not be made; the reader's code
// (0xb00003 not a recording of a known version, 0xb00004 cannot be opened, 0xb00005 too short).
int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_player, int mode);

// Sets the frame receiver; frames arrive on the player's thread, valid only during the call; a
// frame whose fields are all 0 marks the end. 0; 0x1000003 for a null player or fn; -1.
int local_playback_set_callback(void* player, local_playback_frame_fn_t fn, void* user);

// Starts (or resumes) delivery. 0; 0x1000003; -1.
int local_playback_start(void* player);

// Stops delivery and goes back to the start. 0; 0x1000003; -1.
int local_playback_stop(void* player);

// Stops the player's thread and closes the file; no frame arrives once it has returned. Must not
// be called from the receiver itself (0xb00002, the handle stays open). 0; 0x1000003; -1.
int local_playback_close(void* player);
}
