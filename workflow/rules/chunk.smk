rule chunk:
    input:
        lut=setting("lut"),
        skeleton=setting("skeleton"),
        atlas=setting("atlas"),
        images=chunk_images,
    output:
        average=metric_files(CHUNK_DIR, "group_average.csv"),
        nvoxels=metric_files(CHUNK_DIR, "group_nvoxels.csv"),
        long=[] if METRICS is None else [os.path.join(CHUNK_DIR, "group_long.csv")],
        failed=os.path.join(CHUNK_DIR, "failed_subjects.csv"),
        tracts=os.path.join(CHUNK_DIR, "tracts.csv"),
    params:
        # Each subject's ID and images (None for a metric not acquired), and its carried cells
        # where the table has carried columns; a list or glob has one image a subject.
        subjects=lambda wildcards: CHUNKS[wildcards.chunk],
        metrics=METRICS,
        id_from=ID_FROM,
        carried=CARRIED,
    log:
        os.path.join(LOGS, "chunk{chunk}.log"),
    threads: whole_number("jobs_per_chunk")
    resources:
        mem_mb=whole_number("chunk_mem_mb"),
        runtime=whole_number("chunk_runtime"),
    conda:
        "../envs/python.yaml"
    script:
        "../scripts/run_chunk.py"
