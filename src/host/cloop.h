#pragma once
// The engine routines, one per formula and family. Each is a render driver
// around a row body specialised for its formula; the entry methods of
// MainClass pick exactly one of them.

#include <memory>

#include "frame/render_job.h"
#include "zelvani/platform.h"

namespace zelvani {

class CLoop {
 public:
  static void mDbl(DirectArgs& a);
  static void bDbl(DirectArgs& a);
  static void cDbl(DirectArgs& a);
  static void fDbl(DirectArgs& a);
  static void rDbl(DirectArgs& a);
  static void tDbl(DirectArgs& a);
  static void pDbl(DirectArgs& a);

  static void mPert(PertArgs& a);
  static void bPert(PertArgs& a);
  static void cPert(PertArgs& a);
  static void fPert(PertArgs& a);
  static void rPert(PertArgs& a);
  static void tPert(PertArgs& a);
  static void pPert(PertArgs& a);

  static void mSeries3(SeriesArgs& a);
  static void mSeries5(SeriesArgs& a);
  static void mSeries(SeriesArgs& a);
  static void rSeries3(SeriesArgs& a);
  static void rSeries5(SeriesArgs& a);
  static void rSeries(SeriesArgs& a);
  static void tSeries3(SeriesArgs& a);
  static void tSeries5(SeriesArgs& a);
  static void tSeries(SeriesArgs& a);

  // The host application as last looked up by a driver.
  static std::shared_ptr<HostApplication> excelApp;
};

}  // namespace zelvani
