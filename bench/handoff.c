/* A multi-threaded hand-off, for the allocation recorder: four threads in a ring,
 * each allocating objects of 16 to 1,040 bytes and handing them to the next thread,
 * which frees most of them, resizes some and passes some on again.
 *
 *   handoff [OBJECTS_PER_THREAD]   (default 100000)
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum
{
    kThreads = 4
};

struct Object
{
    struct Object *next;
    unsigned int hops;
    unsigned int size;
};

/* The objects handed to one thread, oldest first. Unbounded, so no ring of full
 * queues can stop all four threads at once. */
struct Queue
{
    pthread_mutex_t lock;
    pthread_cond_t changed;
    struct Object *head;
    struct Object *tail;
    unsigned int producersDone;
};

static struct Queue sQueues[kThreads];
static unsigned int sPerThread = 100000;

static void push(struct Queue *q, struct Object *object)
{
    object->next = NULL;
    pthread_mutex_lock(&q->lock);
    if (q->tail)
        q->tail->next = object;
    else
        q->head = object;
    q->tail = object;
    pthread_cond_broadcast(&q->changed);
    pthread_mutex_unlock(&q->lock);
}

/* An object, or null when the queue is empty (and, with wait, when nothing more will come). */
static struct Object *pop(struct Queue *q, int wait)
{
    pthread_mutex_lock(&q->lock);
    while (wait && !q->head && q->producersDone < kThreads)
        pthread_cond_wait(&q->changed, &q->lock);
    struct Object *object = q->head;
    if (object)
    {
        q->head = object->next;
        if (!q->head)
            q->tail = NULL;
    }
    pthread_mutex_unlock(&q->lock);
    return object;
}

static uint32_t nextRandom(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

/* Frees, resizes or passes on an object that arrived. */
static void receive(unsigned int self, struct Object *object, uint32_t *rng)
{
    const uint32_t choice = nextRandom(rng) % 8;
    if (object->hops < 3 && choice == 0)
    {
        ++object->hops;
        push(&sQueues[(self + 1) % kThreads], object);
        return;
    }
    if (choice == 1)
    {
        const unsigned int size = 16 + nextRandom(rng) % 2048;
        struct Object *bigger = realloc(object, size);
        if (bigger)
            object = bigger;
    }
    free(object);
}

static void *run(void *arg)
{
    const unsigned int self = (unsigned int)(uintptr_t)arg;
    uint32_t rng = 12345u + self;
    struct Queue *mine = &sQueues[self];
    for (unsigned int i = 0; i < sPerThread; ++i)
    {
        const unsigned int size = 16 + nextRandom(&rng) % 1025;
        struct Object *object = malloc(size < sizeof(struct Object) ? sizeof(struct Object) : size);
        if (!object)
            abort();
        object->hops = 0;
        object->size = size;
        push(&sQueues[(self + 1) % kThreads], object);
        struct Object *arrived;
        while ((arrived = pop(mine, 0)) != NULL)
            receive(self, arrived, &rng);
    }
    for (unsigned int t = 0; t < kThreads; ++t)
    {
        pthread_mutex_lock(&sQueues[t].lock);
        ++sQueues[t].producersDone;
        pthread_cond_broadcast(&sQueues[t].changed);
        pthread_mutex_unlock(&sQueues[t].lock);
    }
    struct Object *arrived;
    while ((arrived = pop(mine, 1)) != NULL)
    {
        arrived->hops = 3; /* nothing is passed on once the producers are done */
        receive(self, arrived, &rng);
    }
    return NULL;
}

int main(int argc, char **argv)
{
    if (argc > 1)
        sPerThread = (unsigned int)strtoul(argv[1], NULL, 10);
    pthread_t threads[kThreads];
    for (unsigned int t = 0; t < kThreads; ++t)
    {
        pthread_mutex_init(&sQueues[t].lock, NULL);
        pthread_cond_init(&sQueues[t].changed, NULL);
    }
    for (unsigned int t = 0; t < kThreads; ++t)
        if (pthread_create(&threads[t], NULL, run, (void *)(uintptr_t)t) != 0)
            return 1;
    for (unsigned int t = 0; t < kThreads; ++t)
        pthread_join(threads[t], NULL);
    printf("handoff: %u objects from each of %d threads\n", sPerThread, kThreads);
    return 0;
}
