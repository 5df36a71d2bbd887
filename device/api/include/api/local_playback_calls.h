#pragma once
// Playing a ".kxv" recording back: frames go, paced by their time stamps, to a callback on the
// player's own thread.
//
//   _LOCAL_RECORD_PARAM io{};                 // io.file_name: the file; the rest is filled
//   void* player = nullptr;
//   local_playback_open(&io, &player, local_playback_push_mode);
//   local_playback_set_callback(player, on_frame, user);
//   local_playback_start(player);             // frames until the all-zero end frame
//   local_playback_close(player);             // no frame arrives once it returns
#include "api/records.h"
#include "api/result_codes.h"

// How a player delivers frames: 1 the caller pulls them, 2 the player's thread pushes them to
// the callback (what the app uses).
#ifdef __cplusplus
enum _PLAYBACK_MODE : int32_t;
inline constexpr _PLAYBACK_MODE local_playback_pull_mode = static_cast<_PLAYBACK_MODE>(1);
inline constexpr _PLAYBACK_MODE local_playback_push_mode = static_cast<_PLAYBACK_MODE>(2);
#else
typedef int32_t _PLAYBACK_MODE;
enum { local_playback_pull_mode = 1, local_playback_push_mode = 2 };
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Opens the recording named by io->file_name and fills io's version, length, video, audio and
// device fields from it. 0 and a player handle; 0x1000003 for a null argument, a file name
// without a terminator or a player that could not be made; a file that cannot be read as its
// code with the top four bits cleared (io is then left as it was).
int local_playback_open(_LOCAL_RECORD_PARAM* io, void** out_player, _PLAYBACK_MODE mode);

// Sets the frame callback; the frame is valid only during the call. 0; 0x1000003 for a null
// player or fn; -1 for a closed player.
int local_playback_set_callback(void* player, local_playback_frame_fn_t fn, void* user);

// Starts (or resumes) delivery. 0; 0x1000003; -1.
int local_playback_start(void* player);

// Stops delivery and goes back to the start. 0; 0x1000003; -1.
int local_playback_stop(void* player);

// Ends the player (its thread is joined: no frame arrives afterwards) and empties the handle.
// 0; 0x1000003; -1; the player's own code, top four bits cleared, when it cannot end (for
// instance when called from its own frame callback); the handle then stays open.
int local_playback_close(void* player);
#ifdef __cplusplus
}
#endif
