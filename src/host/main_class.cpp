// The automation entry: each method dispatches on the type code (and the
// series order) to exactly one engine routine.

#include "zelvani/main_class.h"

#include "host/cloop.h"

namespace zelvani {

std::shared_ptr<HostApplication> CLoop::excelApp;

namespace {

// Exact, case-sensitive comparison; a null string equals no letter.
bool isType(const TypeCode& typeOption, const char* letter) {
  return typeOption.has_value() && *typeOption == letter;
}

}  // namespace

std::unique_ptr<MainClass> CreateMainClass() { return std::make_unique<MainClass>(); }

void MainClass::zelvaniDbl(Array2D<double>& imageData, const TypeCode& typeOption,
                           double eqnParameter, bool flagSmooth, int16_t flagDllOption, double zr,
                           double zi, double scaleTerm, int16_t res, int32_t maxIter,
                           int16_t refreshType, int32_t prevMaxIter, int16_t r1, int16_t c1,
                           int16_t navSize, int16_t rSize, int16_t cSize) {
  DirectArgs a{imageData, eqnParameter, flagSmooth,  flagDllOption, zr, zi,      scaleTerm, res,
               maxIter,   refreshType,  prevMaxIter, r1,            c1, navSize, rSize,     cSize};
  if (isType(typeOption, "b")) {
    CLoop::bDbl(a);
  } else if (isType(typeOption, "c")) {
    CLoop::cDbl(a);
  } else if (isType(typeOption, "f")) {
    CLoop::fDbl(a);
  } else if (isType(typeOption, "r")) {
    CLoop::rDbl(a);
  } else if (isType(typeOption, "t")) {
    CLoop::tDbl(a);
  } else if (isType(typeOption, "p")) {
    CLoop::pDbl(a);
  } else {
    CLoop::mDbl(a);
  }
}

void MainClass::zelvaniPert(Array2D<double>& imageData, Array2D<int32_t>& glitchFlag,
                            bool& flagGlitch, const TypeCode& typeOption, double eqnParameter,
                            bool flagSmooth, int16_t flagDllOption, double x0, double y0,
                            double scaleTerm, int16_t res, int32_t maxIter, int16_t refreshType,
                            int32_t prevMaxIter, int16_t dr, int16_t dc, int16_t navSize,
                            int16_t rr1, int16_t rr2, int16_t cc1, int16_t cc2, int16_t rRef,
                            int16_t cRef, int32_t numPointsMP, const Array2D<double>& xMP,
                            const Array2D<double>& yMP, const Array2D<double>& glitchDetect,
                            double divThreshold, bool flagDebugGlitch, int32_t iteration,
                            int32_t maxPastRef, const Array2D<int32_t>* prevGlitchFlag) {
  PertArgs a{imageData,    glitchFlag,      flagGlitch,  eqnParameter, flagSmooth, flagDllOption,
             x0,           y0,              scaleTerm,   res,          maxIter,    refreshType,
             prevMaxIter,  dr,              dc,          navSize,      rr1,        rr2,
             cc1,          cc2,             rRef,        cRef,         numPointsMP, xMP,
             yMP,          glitchDetect,    divThreshold, flagDebugGlitch, iteration, maxPastRef,
             prevGlitchFlag};
  if (isType(typeOption, "b")) {
    CLoop::bPert(a);
  } else if (isType(typeOption, "c")) {
    CLoop::cPert(a);
  } else if (isType(typeOption, "f")) {
    CLoop::fPert(a);
  } else if (isType(typeOption, "r")) {
    CLoop::rPert(a);
  } else if (isType(typeOption, "t")) {
    CLoop::tPert(a);
  } else if (isType(typeOption, "p")) {
    CLoop::pPert(a);
  } else {
    CLoop::mPert(a);
  }
}

void MainClass::zelvaniSeries(Array2D<double>& imageData, Array2D<int32_t>& glitchFlag,
                              bool& flagGlitch, const TypeCode& typeOption, double eqnParameter,
                              int32_t& numSkip, int16_t orderOption, bool flagSmooth,
                              int16_t flagDllOption, double x0, double y0, double scaleTerm,
                              int16_t res, int32_t maxIter, int16_t refreshType,
                              int32_t prevMaxIter, int16_t dr, int16_t dc, int16_t navSize,
                              int16_t rr1, int16_t rr2, int16_t cc1, int16_t cc2, int16_t rRef,
                              int16_t cRef, int32_t numPointsMP, double seriesTolerance,
                              const Array2D<double>& xMP, const Array2D<double>& yMP,
                              const Array2D<double>& glitchDetect, double divThreshold,
                              bool flagDebugGlitch, int32_t iteration, int32_t maxPastRef,
                              const Array2D<int32_t>* prevGlitchFlag, int32_t prevGlitchInfo2) {
  SeriesArgs a{{imageData,   glitchFlag,   flagGlitch,   eqnParameter, flagSmooth, flagDllOption,
                x0,          y0,           scaleTerm,    res,          maxIter,    refreshType,
                prevMaxIter, dr,           dc,           navSize,      rr1,        rr2,
                cc1,         cc2,          rRef,         cRef,         numPointsMP, xMP,
                yMP,         glitchDetect, divThreshold, flagDebugGlitch, iteration, maxPastRef,
                prevGlitchFlag},
               numSkip,
               orderOption,
               seriesTolerance,
               prevGlitchInfo2};
  if (isType(typeOption, "r")) {
    if (orderOption == 3) {
      CLoop::rSeries3(a);
    } else if (orderOption == 5) {
      CLoop::rSeries5(a);
    } else {
      CLoop::rSeries(a);
    }
  } else if (isType(typeOption, "t")) {
    if (orderOption == 3) {
      CLoop::tSeries3(a);
    } else if (orderOption == 5) {
      CLoop::tSeries5(a);
    } else {
      CLoop::tSeries(a);
    }
  } else {
    if (orderOption == 3) {
      CLoop::mSeries3(a);
    } else if (orderOption == 5) {
      CLoop::mSeries5(a);
    } else {
      CLoop::mSeries(a);
    }
  }
}

}  // namespace zelvani
