// The Tonavex effect of the Windows module: one object with both faces, the DMO (CTonavex) and the
// Media Foundation transform (CVideoFxTransform), so that DirectShow hosts, through the DMO Wrapper,
// and Media Foundation pipelines load the same class. The interface map is the effect's with
// IMFTransform after it.
#pragma once

#include "dmo/win32/video_fx_transform.h"
#include "effect/tonavex.h"

namespace fx::com {
template <>
struct FxIid<IMFTransform> {
  static constexpr const IID* value = &IID_IMFTransform;
};
}  // namespace fx::com

namespace fx::effect {

class CTonavexTransform : public CTonavex, public dmo::CVideoFxTransform {
 public:
  using Interfaces = com::FxInterfaceList<ITonavex, IMediaObject, IMediaObjectInPlace, IFxEnable,
                                             ISpecifyPropertyPages, IMediaParamInfo, IMediaParams, IFxHandshake,
                                             IFxMerit, IFxRowKernel, IMFTransform>;

  CTonavexTransform() noexcept : CVideoFxTransform(static_cast<dmo::CVideoFxDmo&>(*this)) {}
  ~CTonavexTransform() override;
};

}  // namespace fx::effect
