rule qc:
    input:
        average=os.path.join(QC_DIR, "group_average.csv"),
        nvoxels=os.path.join(QC_DIR, "group_nvoxels.csv"),
        long=LONG,
        failed=os.path.join(OUT, "failed_subjects.csv"),
    output:
        figure=os.path.join(QC_DIR, "qc_tracts.png"),
        vector=os.path.join(QC_DIR, "qc_tracts.pdf"),
        outliers=os.path.join(QC_DIR, "qc_outliers.csv"),
        subjects=os.path.join(QC_DIR, "qc_subjects.csv"),
    params:
        # A list's one metric is FA, the one skelvane_cohort_exe's tables then hold.
        metric=lambda wildcards: wildcards.metric if METRICS else "FA",
        study=lambda wildcards: STUDY,
        thresholds=QC_SETTINGS,
        provenance=PROVENANCE,
    log:
        os.path.join(LOGS, "qc.log" if METRICS is None else "qc_{metric}.log"),
    conda:
        "../envs/qc.yaml"
    script:
        "../scripts/qc.py"


rule qc_report:
    input:
        average=metric_files(OUT, "group_average.csv"),
        nvoxels=metric_files(OUT, "group_nvoxels.csv"),
        subjects=metric_files(OUT, "qc_subjects.csv"),
        figures=metric_files(OUT, "qc_tracts.png"),
        long=LONG,
        failed=os.path.join(OUT, "failed_subjects.csv"),
    output:
        report=os.path.join(OUT, "qc", "index.html"),
    params:
        metrics=METRICS or ["FA"],
        study=lambda wildcards: STUDY,
        skeleton=setting("skeleton"),
        thresholds=QC_SETTINGS,
        provenance=PROVENANCE,
    log:
        os.path.join(LOGS, "qc_report.log"),
    conda:
        "../envs/qc.yaml"
    script:
        "../scripts/qc_report.py"
