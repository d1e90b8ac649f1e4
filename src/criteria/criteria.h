// Evaluation and bandwidth selection: the functions behind the registered
// routines of the library (the criteria layer's public headers).
#ifndef LUMORA_CRITERIA_H
#define LUMORA_CRITERIA_H

#include "criteria/conv2conv.h"
#include "criteria/cv_ccv_mcv_tcv_scv.h"
#include "criteria/cv_curve.h"
#include "criteria/cv_ucv_bcv.h"
#include "criteria/engine_routines.h"
#include "criteria/estimate.h"
#include "criteria/evaluate.h"
#include "criteria/reference.h"

#endif
