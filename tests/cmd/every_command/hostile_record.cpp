#include "cmd/every_command/hostile_record.h"

namespace kelbar::testing {
namespace {

constexpr const char* kRenderedMembers = R"(
    Authorization COMPLETED Cookie DELETE DISABLED DRAFT ENABLED ExamineID FollowID GET GiB 
    HEAD HTTP_PROXY ID KEL_API_KEY KEL_PRIVATE_HOST KiB Location MiB PATCH POST PUBLISHED PUT 
    PathologyID PiB QueueID ScaleUUID SeriesInstanceUID StudyInstanceUID TRAINING TaskID TiB 
    UUID VISIT activityCategory allocations annotate annotatorIds annotators apiKey assetIds 
    assetType assetTypes bannertitle basic batch bigquery block body bq business businessCode 
    button caseCode cases categories category categoryCode categoryId categoryName cda cert 
    checked class classCode classId classify code collection collectionId color colorHex 
    columnName commit completeDocuments concurrency config confirmed content contentMd 
    contentUrl createDate createTime creatorId ctcaeGrade current data dataType dataUnit 
    datatype date dcm delete departCode departName department deptId desc description detail 
    details dhInstanceId dicom dimension div documentCode documentName documentTypeCode docx 
    download effectiveTime eform email end endTime englishTitle error event eventDate 
    eventName eventOutcome exam examTypeCode examinations examine examineDate examineId 
    examineName examineType examineTypeCode examineTypeName experiment experimentId 
    expression false features fieldType fields file filter filterId follow followDate 
    followId followStatus followType formCode formDataId formId formName formType format 
    geometry googleQuery groupName gtdb history host http http_proxy hybrid id image 
    imageType imaging import includeOcr incremental infer instance instanceCode instances 
    interval intervalCode isDefault isRequired item itemId itemTitle items json kb_token 
    kelbar key keyword labelpage ledgerKey level limit list login loginType logout main 
    mainType manual markdown maximum me media metadata minimum modalities modality mode model 
    modelCode modelId modelType models module moduleCode moduleId moduleTitle moduleType 
    modulecode modulename msg name names newVersion newline node nodeId null nullable 
    numberOfInstances ocr offline opStage operation operationId opsTage order orderString out 
    output pacs page pageSize pages pagetitle paper_ params password path pathology 
    pathologyNumber pathologyType patient patientID patientIndex patientName 
    patientsCertificate patientsID patientsName phone png prefix priority project projectId 
    projectLevel projectType prompt proxy publish purge queue queueId realName reason records 
    referenceRange reset resume retries retry reviewer reviewerId reviewerIds reviewers root 
    runMode running samplingTime save scale scaleCode scaleId scaleName scaleType schema 
    schemaId schemaType series seriesCode seriesDescription seriesInstanceUID 
    seriesInstanceUid seriesNumber session sessionId showOrder size solution solutionId sop 
    sopInstanceUid sopInstanceUids sourceType start startTime state status studies study 
    studyCode studyDate studyInstanceUID studyInstanceUid submit suffix summary survival 
    svsUrl tableName tag tagName task taskId tasks test text time timeout times title token 
    total totalDocuments true ts type types unit unpublish user userCode userID userName 
    userPhone userType username users uuid verify version versionNo video videoType watch 
    window windowId windowTitle workUnit wsi xxxxx yes 
)";

}  // namespace

nlohmann::json HostileRecord(const std::string& text) {
  nlohmann::json record = nlohmann::json::object();
  const std::string names = kRenderedMembers;
  size_t at = 0;
  while (at < names.size()) {
    size_t end = names.find_first_of(" \n", at);
    if (end == std::string::npos) end = names.size();
    if (end > at) record[names.substr(at, end - at)] = text;
    at = end + 1;
  }
  return record;
}

nlohmann::json HostileNested(const std::string& text) {
  const nlohmann::json record = HostileRecord(text);
  nlohmann::json nested = record;
  for (const char* key : {"records", "list", "rows", "items", "data", "children", "nodes", "child",
                          "headers", "columns", "content", "result"}) {
    nested[key] = nlohmann::json::array({record});
  }
  return nested;
}

}  // namespace kelbar::testing
