#include "frame/driver.h"

#include "host/cloop.h"

namespace zelvani {

RenderPass::RenderPass(int16_t flagDllOption, int32_t numPointsMP)
    : processors_(platform::logicalProcessorCount()),
      limit_(degreeLimit(processors_, flagDllOption)),
      note_(parallelismNote(limit_)),
      numPointsMP_(numPointsMP) {
  CLoop::excelApp = platform::findHostApplication();
  host_ = CLoop::excelApp;
  show(0, 1);
}

void RenderPass::show(int32_t k, int32_t n) {
  host_->setStatusBar(progressText(processors_, note_, numPointsMP_, k, n));
}

}  // namespace zelvani
