#pragma once
// The codec module: registers the video codec, the video player, the audio codec, the audio
// collector and the audio player, each with the root object table. It runs while the program
// loads and again from start-up; a second run changes nothing.
void bio_register_codec();
