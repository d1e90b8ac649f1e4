// Evaluation and bandwidth selection: the functions behind the registered
// routines of the library.
#ifndef LUMORA_SELECTION_H
#define LUMORA_SELECTION_H

#include "selection/evaluate.h"
#include "selection/cv_ucv_bcv.h"
#include "selection/cv_ccv_mcv_tcv_scv.h"
#include "selection/reference.h"
#include "selection/cv_curve.h"
#include "selection/conv2conv.h"
#include "selection/estimate.h"
#include "selection/functional.h"

#endif
