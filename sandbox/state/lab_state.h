// The AI laboratory's state in the sandbox: projects, papers, experiments
// with their versions and models, team releases, inference tasks and runs,
// host allocations. Training runs and inference runs finish after a fixed
// number of status reads (--train-polls), so a watch sees them move without
// waiting for a clock. Everything is generated the same way on every start.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/reply.h"
#include "state/store.h"

namespace kelbar::sandbox::lab {

struct Model {
  long long modelId = 0;
  int epoch = 0;
  double valLoss = 0, auc = 0;
  bool best = false;
};

struct Version {
  int version = 1;
  std::string status;  // TRAINING, COMPLETED, STOPPED
  int pollsLeft = 0;   // status reads until a TRAINING version completes
  std::string dhInstanceId, startTime, endTime;
  std::vector<Model> models;
  bool released = false;
};

struct Experiment {
  std::string id, projectId, moduleId, title, modelType, modelCode, status, createdBy, createTime;
  std::vector<Version> versions;
};

struct Project {
  std::string id, title, status, projectType, projectLevel, leader, createTime, description;
};

struct Paper {
  std::string id, projectId, title, journal;
  int year = 2024;
};

struct Release {
  std::string experimentId, modelCode, title, modelType, releaseTime;
  int version = 1;
};

struct Run {
  std::string runId, taskId, moduleId, assetType, assetId, modelCode, status, createTime;
  int pollsLeft = 0;
};

struct Task {
  std::string taskId, moduleId, assetType, modelCode, mode, versionNo, dhInstanceId, createTime;
  std::vector<std::string> runIds;
};

struct Allocation {
  std::string id, moduleId, dhInstanceId, remark;
  int gpuCount = 1;
};

struct Instance {
  std::string id, name, spec;
};

// One laboratory per sandbox; every member is guarded by mutex.
struct Lab {
  Lab(int trainPolls, const Store& store);

  const int trainPolls;
  const Store& store;
  std::mutex mutex;
  std::vector<Project> projects;
  std::vector<Paper> papers;
  std::vector<Experiment> experiments;
  std::vector<Release> releases;
  std::vector<Task> tasks;
  std::vector<Run> runs;
  std::vector<Allocation> allocations;
  std::vector<Instance> instances;
  int nextProject = 2, nextExperiment = 4, nextTask = 1, nextRun = 1, nextAllocation = 2, tick = 0;

  // A deterministic time text that moves on with every change.
  std::string Now();
  Project* FindProject(const std::string& id);
  Experiment* FindExperiment(const std::string& id);
  const Instance* FindInstance(const std::string& id) const;
  // A released model by code (released versions, then the imaging models).
  bool KnownModel(const std::string& code) const;

  // One status read of a version: a TRAINING version completes (with its
  // models) once its polls are used up.
  void ReadVersion(Experiment& e, Version& v);
  // One status read of a run: a running run succeeds once its polls are used up.
  void ReadRun(Run& r);
  std::string TaskStatus(const Task& t) const;
};

// The value in [0, 1) that a text always maps to.
double Unit(const std::string& text);
double Round4(double v);

// Views.
Json ProjectJson(const Project& p);
Json ExperimentJson(const Experiment& e);
Json VersionJson(const Experiment& e, const Version& v);
Json ModelJson(const Model& m);
Json MetricsJson(const Experiment& e, const Version& v);
Json RunJson(const Run& r);
Json TaskJson(const Lab& lab, const Task& t);
Json AllocationJson(const Allocation& a);

// Whether needle is empty or occurs in hay (the filters of list endpoints).
bool Contains(const std::string& hay, const std::string& needle);

}  // namespace kelbar::sandbox::lab
