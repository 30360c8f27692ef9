// What became of one picture word: the pipeline's answer, which every way of
// working a picture gives alike.
#pragma once

struct PictureOutcome {
  bool read;    // the word named a readable picture
  bool failed;  // it was read, but a stage could not do its work or an output was not written
};
