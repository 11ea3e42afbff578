#pragma once
// Stands in for the spreadsheet: an Application object registered in the
// running object table under the class of "Excel.Application", whose
// StatusBar property (dispatch id 386) records every text put into it.

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

namespace zelvani::wintest {

class StandInExcel final : public IDispatch {
 public:
  StandInExcel() = default;

  // Announces the object as the running spreadsheet, or withdraws it.
  HRESULT registerRunning();
  void revokeRunning();
  bool running() const { return cookie_ != 0; }

  std::vector<std::string> takeTexts();
  // Puts that did not look like a Basic property assignment of one string.
  int malformedPuts() const { return malformedPuts_; }
  // While set, every put fails as a busy application would.
  void failPuts(bool fail) { failPuts_ = fail; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argErr) override;

 private:
  ULONG refs_ = 1;  // the test holds it for the whole run
  DWORD cookie_ = 0;
  std::vector<std::string> texts_;
  int malformedPuts_ = 0;
  bool failPuts_ = false;
};

// The one stand-in of the test run.
StandInExcel& standInExcel();

}  // namespace zelvani::wintest
