rule gather:
    input:
        average=chunk_files("group_average.csv"),
        nvoxels=chunk_files("group_nvoxels.csv"),
        long=chunk_files("group_long.csv", by_metric=False) if METRICS else [],
        failed=chunk_files("failed_subjects.csv", by_metric=False),
        tracts=chunk_files("tracts.csv", by_metric=False),
    output:
        average=metric_files(OUT, "group_average.csv"),
        nvoxels=metric_files(OUT, "group_nvoxels.csv"),
        long=LONG,
        failed=os.path.join(OUT, "failed_subjects.csv"),
        tracts=os.path.join(OUT, "tracts.csv"),
    params:
        metrics=METRICS,
        carried=CARRIED,
    log:
        os.path.join(LOGS, "gather.log"),
    conda:
        "../envs/python.yaml"
    script:
        "../scripts/gather.py"
