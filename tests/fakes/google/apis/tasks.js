// Tasks v1: task lists (list, insert) and tasks (list with the completed, hidden and deleted
// switches, insert with parent and previous).
'use strict';
const { ApiError, json, page, parseJsonBody, boolParam, isoNow } = require('../lib/util');
const fields = require('../lib/fields');
const { actingUser, SCOPE } = require('../lib/oauth');
const { addTask } = require('../lib/state');

const READ = [SCOPE + 'tasks', SCOPE + 'tasks.readonly'];
const WRITE = [SCOPE + 'tasks'];

function listResource(ctx, l) {
  return { kind: 'tasks#taskList', id: l.id, etag: '"' + l.id.slice(-6) + '"', title: l.title, updated: l.updated,
    selfLink: `${ctx.origin}/tasks/v1/users/@me/lists/${l.id}` };
}

function register(app, state) {
  const me = (ctx) => actingUser(state, ctx, '@me', 'tasks');
  const listOf = (ctx, id) => {
    const list = me(ctx).tasks.lists.get(id);
    if (!list) throw new ApiError(404, 'Task list not found.', 'notFound');
    return list;
  };

  app.route('GET', /^\/tasks\/v1\/users\/@me\/lists$/, READ, (ctx) => {
    const lists = [...me(ctx).tasks.lists.values()];
    const p = page(lists, ctx.query, 'maxResults', 1000, 1000, ctx);
    const answer = { kind: 'tasks#taskLists', etag: '"lists"' };
    if (p.items.length) answer.items = p.items.map((l) => listResource(ctx, l));
    if (p.next) answer.nextPageToken = p.next;
    return json(200, fields.apply(ctx, answer));
  });

  app.route('POST', /^\/tasks\/v1\/users\/@me\/lists$/, WRITE, (ctx) => {
    const body = parseJsonBody(ctx);
    if (!body.title) throw new ApiError(400, 'Invalid task list title.', 'invalid');
    const list = state.addTaskList(me(ctx), { title: body.title });
    return json(200, fields.apply(ctx, listResource(ctx, list)));
  });

  app.route('GET', /^\/tasks\/v1\/lists\/([^/]+)\/tasks$/, READ, (ctx, m) => {
    const list = listOf(ctx, decodeURIComponent(m[1]));
    const completed = boolParam(ctx.query, 'showCompleted', true);
    const hidden = boolParam(ctx.query, 'showHidden', false);
    const deleted = boolParam(ctx.query, 'showDeleted', false);
    const tasks = list.tasks.filter((t) => (completed || t.status !== 'completed') && (hidden || !t.hidden) && (deleted || !t.deleted));
    const p = page(tasks, ctx.query, 'maxResults', 20, 100, ctx);
    const answer = { kind: 'tasks#tasks', etag: '"tasks"' };
    if (p.items.length) answer.items = p.items.map((t) => ({ ...t, selfLink: `${ctx.origin}/tasks/v1/lists/${list.id}/tasks/${t.id}` }));
    if (p.next) answer.nextPageToken = p.next;
    return json(200, fields.apply(ctx, answer));
  });

  app.route('POST', /^\/tasks\/v1\/lists\/([^/]+)\/tasks$/, WRITE, (ctx, m) => {
    const list = listOf(ctx, decodeURIComponent(m[1]));
    const body = parseJsonBody(ctx);
    const parent = ctx.query.get('parent');
    if (parent && !list.tasks.some((t) => t.id === parent)) throw new ApiError(400, 'Invalid parent.', 'invalid', { location: 'parent' });
    const task = { ...body };
    for (const k of ['kind', 'id', 'etag', 'selfLink', 'position', 'parent', 'links', 'hidden', 'updated', 'webViewLink', 'assignmentInfo']) delete task[k];
    if (parent) task.parent = parent;
    if (task.status === 'completed' && !task.completed) task.completed = isoNow();
    const created = addTask(list, task);
    list.updated = isoNow();
    return json(200, fields.apply(ctx, created));
  });
}

module.exports = { register };
