#include "CodeConverter.h"

#include "support/VantorINI.h"

namespace vantor {

const TClassInfo& TCodeConverter::StaticClassInfo() {
    static const TClassInfo info =
        Published<TCodeConverter>("TCodeConverter", &TComponent::StaticClassInfo())
            .Text("UICodePage", &TCodeConverter::UICodePage);
    return info;
}

TCodeConverter::TCodeConverter(TComponent* owner, TDesignType designType)
    : TComponent(owner), DesignType(designType) {
    if (designType == TDesignType::dtClient) {
        TVantorIniC profile;
        UICodePage = profile.UICodePage;
        SystemCodePage = profile.SystemCodePage;
    } else {
        TVantorIniS profile;
        UICodePage = profile.UICodePage;
        SystemCodePage = profile.SystemCodePage;
    }
}

} // namespace vantor
