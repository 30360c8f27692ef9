// The closing banner of a completed run.
#pragma once

void clean_up();
