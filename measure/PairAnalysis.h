#pragma once

// Pair analysis lives in the engine: AlignmentEngine::analyseEntry,
// AlignmentEngine::analyseBoth and AlignmentEngine::measurePair, defined in
// PairAnalysis.cpp. The measured pair is an ObjPairResult (measure/ObjPairResult.h).
#include "engine/AlignmentEngine.h"
