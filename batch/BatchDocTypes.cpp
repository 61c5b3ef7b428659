// TdmBatch: document-type settings and names.
#include "BaseBatchSD.h"
#include "BatchInternal.h"

#include "platform/Text.h"

namespace vantor {

// ---- document-type settings ---------------------------------------------------------------

void TdmBatch::GetDocTypeSetting(const std::string& key1, const std::string& key2, Variant& values,
                                 std::uint8_t kind) {
    // The column tables below have four entries, so a kind above 3 returns here and leaves values
    // as the caller passed it.
    if (kind > 3)
        return;
    const bool efs = GetSysSetting("SYS174") == "Y";
    static const char* const admmq[] = {"MQ008", "MQ007", "MQ006", "MQ003"};
    static const char* const efsmc[] = {"", "MC008", "MC007", "MC006"};
    const std::string attribute = efs ? efsmc[kind] : admmq[kind];
    const std::string columns = efs ? attribute + " ,MC009" : attribute + ",MQ004";
    // A row for the exact number and a '****' row for the whole type can both match. The
    // descending order puts the exact one first, as an asterisk sorts below digits and letters,
    // and top 1 keeps only that row.
    const std::string statement =
        " SELECT top  1   " + columns +
        (efs ? "   FROM  $$EFSMC  WHERE  MC001=:MQ001 AND  (MC002=:MQ002  OR  MC002='****') "
               "order  by    MC002 DESC  "
             : "   FROM  $$ADMMQ  WHERE  MQ001=:MQ001 AND  (MQ002=:MQ002  OR  MQ002='****') "
               "order  by    MQ002 DESC  ");
    // Set before the exits below, so a caller reads "N" and an empty text when the settings are
    // switched off.
    values = Variant::ArrayOf({"N", ""});
    // The attribute is part of the key because each kind reads another column: "ab", "01" and kind
    // 1 give "AB-01-MQ007" when SYS174 is not "Y".
    const std::string key = UpperCase(Trim(key1)) + "-" + Trim(key2) + "-" + attribute;

    auto query = [&]() {
        qryTemp.Close();
        qryTemp.SQL().Clear();
        qryTemp.SQL().Add(statement);
        ResolveTablePrefix("qryTemp");
        qryTemp.ParamByName("MQ001").SetAsString(UpperCase(Trim(key1)));
        qryTemp.ParamByName("MQ002").SetAsString(Trim(key2));
        qryTemp.Open();
        qryTemp.First();
        // A type without a row is cached as the bare separator. That is not blank, so the next
        // call finds it and does not query again.
        std::string entry = "||#$";
        if (!qryTemp.Eof())
            entry = qryTemp.Fields(0).AsString() + "||#$" + qryTemp.Fields(1).AsString();
        qryTemp.Close();
        (*DocTypeCache)[key] = entry;
        return entry;
    };
    auto apply = [&](const std::string& entry) {
        values[0] = GetField(entry, "||#$", 1);
        values[1] = GetField(entry, "||#$", 2);
        if (Trim(values[0].ToText()).empty())
            values[0] = "N";
    };

    // An existing cache also means that MA060 has been read, so the switch is queried once for as
    // long as the cache lives.
    if (!DocTypeCache) {
        DocTypeCache.emplace();
        qryTemp.Close();
        qryTemp.SQL().Clear();
        qryTemp.SQL().Add("  SELECT  MA060  FROM  $$CMSMA   ");
        ResolveTablePrefix("qryTemp");
        qryTemp.Open();
        qryTemp.First();
        DocTypeControl = qryTemp.Eof() ? "" : qryTemp.FieldByName("MA060").AsString();
        qryTemp.Close();
        if (DocTypeControl == "Y")
            apply(query());
        return;
    }
    if (DocTypeControl != "Y")
        return;
    auto cached = DocTypeCache->find(key);
    if (cached != DocTypeCache->end() && !Trim(cached->second).empty())
        apply(cached->second);
    else
        apply(query());
}

void TdmBatch::GetDocTypeName(const std::string& key1, const std::string& key2, Variant& values) {
    TQvADOQuery query(&dbBatch, "qryDocTypeName");
    values = Variant::Array(0, 1);
    const bool efs = GetSysSetting("SYS174") == "Y";
    std::string text = efs ? " SELECT MC001,MC002,MC006 \r\n FROM $$EFSMC AS EFSMC \r\n WHERE "
                             "MC001=:MQ001 AND (MC002=:MQ002 OR MC002='****') "
                           : " SELECT MQ001,MQ002,MQ003 \r\n FROM $$ADMMQ AS ADMMQ \r\n WHERE "
                             "MQ001=:MQ001 AND (MQ002=:MQ002 OR MQ002='****') ";
    if (ConnectionNameIsPlain())
        text = ReplaceText(text, "$$", ConnectionName + "..", /*trim=*/false);
    query.SQL().SetText(text);
    query.ParamByName("MQ001").SetAsString(key1);
    query.ParamByName("MQ002").SetAsString(key2);
    query.Open();
    query.First();
    if (!query.Eof()) {
        values[0] = "0";
        values[1] = query.FieldByName(efs ? "MC006" : "MQ003").AsString();
    } else {
        values[0] = "N";
        values[1] = "";
    }
}

} // namespace vantor
